// The numerical solver of the gamma-variance model in the component
// parameterisation: the joint fit, the two ends of the profile-likelihood
// interval searched in parallel with profiled fits at fixed mu, and the
// complete result. Internal (Eigen through problem.hpp).
#pragma once

#include <utility>
#include <vector>

#include "combination/joint_starts.hpp"
#include "combination/objectives.hpp"
#include "combination/profile_search.hpp"

namespace qx::combination {

// A joint fit of the gamma-variance model.
struct GvmFit {
  inference::OptimizationResult optimization;
  std::vector<std::vector<double>> original_thetas;  // per uncertain systematic, n entries
  std::vector<double> variance_scales;               // exp(lambda)
  std::vector<double> theta_norms;                   // their norms where each systematic acts (theta_norm)
  std::vector<LocalMinimum> other_minima;            // of the fits from the further starts (joint_starts.hpp)

  GvmProfile profile() const { return GvmProfile{original_thetas, variance_scales}; }
};

// The joint fit from the covariance-weighted estimate with every theta 0 and
// every variance scale 1, and from each further start (joint_starts.hpp);
// the lowest minimum is the fit. The objective must wrap `handle`.
CoreResult<GvmFit> fit_gvm_model(const CombinationHandle& handle, GvmObjective& objective,
                                 std::span<const inference::Bound> bounds);

// One end of the profile interval: the mu on side `direction` (-1 or +1) of
// x_hat where the profiled objective reaches `target`. `step` (> 0, the
// problem's sigma_total) is the first stride and the unit of the search's
// widths (profile_search.hpp).
CoreResult<ProfileEnd> numerical_profile_endpoint(inference::ObjectiveFunction& objective,
                                                  std::span<const inference::Bound> bounds,
                                                  const inference::OptimizerConfig& config, std::vector<double> x_hat,
                                                  double fval, double direction, double step, double target,
                                                  double max_eoe);

// Both ends, searched as a fork-join pair sharing the objective; the lower
// side's error is reported first. q is the chi-square(1) quantile.
CoreResult<ProfileInterval> numerical_profile_interval(GvmObjective& objective, double sigma_total,
                                                       std::span<const inference::Bound> bounds,
                                                       const std::vector<double>& x_hat, double fval, double q);

// The solver "numerical".
CoreResult<MeasurementCombinationResult> combine_numerical_profile(const CombinationHandle& handle, double ci_level);

}  // namespace qx::combination
