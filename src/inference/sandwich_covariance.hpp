// The covariance of a fit whose likelihood's curvature is not its
// information: a likelihood of weighted events (efficiency corrections,
// scaled samples), whose inverse Hessian is right only when every weight is
// 1. The sandwich V = H^-1 C H^-1 (Langenbruch, EPJC 82 (2022) 393), C the
// variance of the score over repetitions of the experiment, is the spread
// of the best fit to first order whatever the weights.
//
// It is formed from the fit's own inverse (bound_covariance.hpp): with
// parameters held on a bound, H^-1 is that of the others and V holds them
// too. A held parameter's one-sided uncertainty comes from the profile
// model of bound_covariance.hpp, s t + c t^2 / 2 = 1/2, whose scale the
// weights set wrong: with k its sandwich variance over its inverse-Hessian
// variance (both with it moved), the profile of a likelihood of that
// curvature is the model divided by k, which rises by 1/2 at
//   t = k / (s + sqrt(s^2 + k c)).
//
// Used by assemble_fit (mle.cpp) and the hybrid fit.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include <Eigen/Core>

#include "inference/bound_covariance.hpp"

namespace qx::inference {

// Replaces bc.covariance (the inverse over the kept parameters) by the
// sandwich with the score covariance `c` (k x k, column by column, k =
// free.size()), and each held parameter's uncertainty as above (NaN stays
// NaN). Returns per moved parameter its variance ratio k (FitResult's
// variance_ratio), NaN where a variance is missing or not positive. h is the
// Hessian bc was formed from; bc.inversion must have succeeded.
std::vector<double> apply_sandwich(const Eigen::MatrixXd& h, std::span<const double> c, std::span<const Bound> bounds,
                                   std::span<const std::size_t> free, BoundCovariance& bc);

// The uncertainties of the diagonal approximation (no inverse to be had)
// as a sandwich: sqrt(C_ii) / |H_ii|, or NaN where H_ii is 0 or not finite.
std::vector<double> diagonal_sandwich_uncertainties(const Eigen::MatrixXd& h, std::span<const double> c);

}  // namespace qx::inference
