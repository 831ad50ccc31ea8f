// The analytic perturbative solver: the order-eps^2 profile of
// perturbative_profile.hpp scanned over mu (a 25-point grid refined by a
// golden-section search), the two ends of the profile interval found by
// bracketing and secant steps, and the check that every uncertain systematic
// lies inside the validity radius of the expansion (Canonero and Cowan,
// Eqs. (29) and (60): 2 eps^2 theta' C^-1 theta < 1) at the estimate and at
// both ends. Internal (Eigen).
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "combination/perturbative_profile.hpp"
#include "combination/warm_start.hpp"

namespace qx::combination {

inline constexpr std::string_view kOutsideRadiusMessage =
    "analytic perturbative path is outside the Eq. (29)/(60) validity radius";

// True for the Computation error that marks a combination outside the radius.
bool is_outside_radius(const CoreError& error);

// The successful outcome of the solve: Within carries the result, Outside the
// warm start built at the estimate (when the mapping succeeded).
struct AnalyticPerturbativeOutcome {
  bool within = false;
  std::optional<MeasurementCombinationResult> result;
  std::optional<PaperWarmStart> warm_start;
};

// condition_s = 2 eps_s^2 theta_s' A_s theta_s per uncertain systematic,
// within the threshold 1 when strictly below it (false for NaN).
PerturbativeValidityDiagnostics perturbative_validity_diagnostics(const CombinationProblem& problem,
                                                                  const std::vector<std::vector<double>>& thetas);

// Computation kOutsideRadiusMessage when some systematic is not within.
CoreResult<void> check_perturbative_validity(const CombinationProblem& problem,
                                             const std::vector<std::vector<double>>& thetas);

// evaluate_perturbative_profile followed by check_perturbative_validity.
CoreResult<PerturbativeProfilePoint> evaluate_profile_within_radius(const CombinationHandle& handle, unsigned steps,
                                                                    double mu);

// The profile point at the estimate within [mu_lo, mu_hi]. Validation
// "invalid mu bounds for analytic perturbative solve" when the scan window is
// empty or not finite.
CoreResult<PerturbativeProfilePoint> perturbative_mu_scan(const CombinationHandle& handle, double mu_lo, double mu_hi);

// The end of the interval on side `direction` where the profile reaches
// `target` (a mu bound when it never does); `step` (> 0) is the first stride
// and the unit of the search's widths.
CoreResult<double> perturbative_interval_end(const CombinationHandle& handle, unsigned steps, double mu_hat,
                                             double direction, double step, double target);

// The solve of the analytic perturbative path.
CoreResult<AnalyticPerturbativeOutcome> combine_analytic_perturbative_profile(const CombinationHandle& handle,
                                                                              double ci_level);

// The strict solver "analytic-perturbative": Outside becomes the Computation
// error kOutsideRadiusMessage.
CoreResult<MeasurementCombinationResult> combine_analytic_perturbative(const CombinationHandle& handle,
                                                                       double ci_level);

}  // namespace qx::combination
