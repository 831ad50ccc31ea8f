// The Hessian step of a maximum-likelihood fit on its own: finite-difference
// Hessians of a gradient, their inverse (Cholesky with a growing ridge, then
// LU), the diagonal fallback and the identifiability warnings. These work on
// Eigen matrices; fits take them through assemble_fit (inference/mle.hpp),
// so only the sources that handle a Hessian themselves include this file.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <Eigen/Core>

#include "inference/mle.hpp"

namespace qx::inference {

// H = (A + A^T) / 2 with column i of A = (g(x + h_i e_i) - g(x)) / h_i.
// The step comes from the parameter's spread along its axis,
// s_i = 1 / sqrt(|A_ii|): h_i = 1e-4 s_i for forward and 1e-3 s_i for central
// differences, so that the matrix does not depend on the parameter's unit.
// The column is first formed at max(|x_i|, 1) 1e-4 (1e-4 for NaN x_i) and
// kept when that step lies within a factor 10 of the one from the spread it
// measures; otherwise it is formed again at the step from the spread (rounded
// to one x_i + h_i takes exactly), at most eight times in all. A column whose
// curvature is 0 or not finite keeps the step it was formed at.
// Bounds are not respected. Fails with check_hessian_budget's error when the
// matrix is too large.
CoreResult<Eigen::MatrixXd> numerical_hessian_from(const GradientFn& gradient, std::span<const double> x);
CoreResult<Eigen::MatrixXd> numerical_hessian_from(const HessianGradientFn& gradient, std::span<const double> x);
// The same over the coordinates `free` alone (indices into x, in order): a
// k x k matrix, k = free.size(), whose entry (r, c) belongs to the
// parameters free[r] and free[c]. The other coordinates stay at x. With
// HessianColumns::Concurrent the columns are formed on the pool (the matrix
// is the same to the bit); an error is then that of the lowest failing
// column, as in order.
CoreResult<Eigen::MatrixXd> numerical_hessian_over(const HessianGradientFn& gradient, std::span<const double> x,
                                                   std::span<const std::size_t> free,
                                                   HessianColumns columns = HessianColumns::InOrder);
// The same with HessianDifferences::Central (mle.hpp): the step of parameter
// free[c] keeps to bounds[free[c]] where the range has room for it. Two
// gradients per column instead of one.
// With HessianSteps::CurvatureScale a column is also judged by how much the
// curvature changes across its step: the gradients at x - h, x and x + h
// (or x, x + h, x + 2h beside a bound) give the third derivative along the
// axis, and b = h |g'''| / |g''| is the share by which the curvature changes
// over one step (of order h / w, w the scale on which the likelihood bends:
// a central difference errs by about b^2 / 4). Where b lies above 2e-4, the
// column is formed again at the step that makes it 2e-5 (at least 1e-4 of
// the first; rounded as above), and the new column is kept when its b fell
// with the step, as it does for a smooth likelihood; where rounding rules
// the difference, b does not shrink with h and the first column stands.
// Across a kink the slope's jump rules both columns (b above 1 at both
// steps), and the shorter one is kept: its larger quotient holds the
// parameter on its kink more firmly for the others' covariance. The step
// then follows the likelihood's own scale, whatever the parameter's unit and
// the counts: a parameter that a few expected events hardly fix (a spread of
// hundreds, the Poisson terms bending within units) is differenced within
// that scale.
CoreResult<Eigen::MatrixXd> numerical_hessian_central(const HessianGradientFn& gradient, std::span<const double> x,
                                                      std::span<const std::size_t> free, std::span<const Bound> bounds,
                                                      HessianColumns columns = HessianColumns::InOrder,
                                                      HessianSteps steps = HessianSteps::Spread);

// The spread of each parameter free[c] along its axis at x,
// 1 / sqrt(|H_ii|), to its order of magnitude: H_ii a forward difference of
// the gradient (turned back at the upper bound, and half the larger room to
// a bound where neither side has room for it) from the first step of the
// Hessian's columns, measured again from the spread it gives until the step
// lies between 1e-6 and 1 spread (at most eight times); NaN where that
// curvature is 0 or not finite. One gradient per parameter and measurement,
// most parameters needing one.
CoreResult<std::vector<double>> axis_spreads(const HessianGradientFn& gradient, std::span<const double> x,
                                             std::span<const std::size_t> free, std::span<const Bound> bounds);

// The inverse of a symmetric matrix: Cholesky of H + r D with r = 0, 1e-9, ...,
// 1e-1 (D_ii = |H_ii|, or max(1, max |H_jj|) where H_ii is 0 or not finite),
// then LU of the last ridged matrix; absent when no
// inverse with a positive finite diagonal can be formed.
std::optional<Eigen::MatrixXd> invert_hessian(const Eigen::MatrixXd& h, std::size_t n);

// invert_hessian into `out` (n * n entries, column by column), with the
// ridge fraction r the inverse was formed with (0 when the first Cholesky
// attempt succeeded: the matrix is positive definite). When `inverted` is
// false the contents of `out` are meaningless.
struct HessianInversion {
  bool inverted = false;
  double ridge = 0.0;
  bool positive_definite = false;
};
HessianInversion invert_hessian_into(const Eigen::MatrixXd& h, std::size_t n, std::vector<double>& out);

// u_i = 1 / sqrt(max(|H_ii|, 1e-12)); a NaN diagonal gives 1e6.
std::vector<double> diagonal_uncertainties(const Eigen::MatrixXd& h, std::size_t n);

// The identifiability warnings of a fit (singular or ill-conditioned Hessian,
// non-finite uncertainties, near-zero diagonal entries). The spectrum is
// that of the Hessian scaled to unit diagonal, whose condition number does
// not depend on the parameters' units.
std::vector<std::string> collect_fit_warnings(const Eigen::MatrixXd& h, std::size_t n,
                                              std::span<const std::string> names,
                                              std::span<const double> uncertainties);

}  // namespace qx::inference
