// The covariance of a fit whose best point puts parameters on a bound of
// their range while the likelihood still falls beyond it. There the
// curvature of the likelihood at the point describes a minimum outside the
// box: the Hessian's column of such a parameter is one-sided (its steps stay
// inside the bounds) and the full inverse either fails or, from an
// indefinite matrix, gives the other parameters uncertainties smaller than
// with that parameter held, which freeing a parameter can never do. Such a
// parameter is held where it ends: the others' covariance is the inverse of
// their own Hessian, and its own uncertainty is one-sided, the distance into
// the box at which the profile, modelled from the bound by its slope and its
// curvature there (the others fitted again, to second order), rises by 1/2:
//   s t + c t^2 / 2 = 1/2,  t = 1 / (s + sqrt(s^2 + c)),
// s the NLL's fall per unit beyond the bound and c = H_jj - H_jF H_FF^-1 H_Fj
// over the others F; NaN where that model has no such point.
//
// Every fit that reports a covariance forms it here (assemble_fit in
// mle.cpp, the hybrid fit), after its Hessian over the moved parameters.
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include <Eigen/Core>

#include "inference/hessian.hpp"

namespace qx::inference {

// The inverse of a symmetric k x k matrix into `out` (column by column),
// as invert_hessian_into; `h` may serve as work space and is left as it
// came. `positive_definite` in the result must say whether h is.
using HessianInverter = std::function<HessianInversion(Eigen::MatrixXd& h, std::size_t k, std::vector<double>& out)>;

// The fit's own inversion (Cholesky with a growing ridge, then LU).
HessianInverter ridged_cholesky_inverter();

struct BoundCovariance {
  std::vector<HeldAtBound> held;  // ascending position
  // The inversion of the others' Hessian (of all of it when none is held),
  // and the inverse as a k x k matrix, column by column, with 0 in the rows
  // and columns of the held parameters.
  HessianInversion inversion;
  std::vector<double> covariance;
  // Per moved parameter: the slope at which the NLL falls out of the box
  // where it sits on a bound (positive, in the parameter's unit, with the
  // sign of the step that leaves the box; 0 when it rises there), else 0.
  std::vector<double> outward_fall;
  // Per moved parameter: -1 on its lower bound, +1 on its upper one, else 0.
  std::vector<int> on_bound;
  // The positions (ascending) of the parameters the likelihood no longer
  // depends on with the held ones held (their Hessian rows over the others
  // are 0): no uncertainty, and rows and columns of 0 in the covariance.
  std::vector<std::size_t> without_effect;
};

// The warning of a parameter without effect once the others are held.
std::string without_effect_warning(const std::string& name);

// The covariance of the moved parameters `free` (indices into x, bounds and
// gradient, which run over every parameter) from their Hessian h (k x k,
// k = free.size()) at x, holding the parameters of `rule`, or of
// `rules[i]` for parameter i where `rules` (over every parameter) is given.
BoundCovariance covariance_at_bounds(Eigen::MatrixXd& h, std::span<const double> x, std::span<const double> gradient,
                                     std::span<const Bound> bounds, std::span<const std::size_t> free,
                                     BoundHoldRule rule, const HessianInverter& invert,
                                     std::span<const BoundHoldRule> rules = {});

}  // namespace qx::inference
