// The weighted Kaplan-Meier estimator: at each distinct event time t the
// factor 1 - d_w / n_w, with n_w the summed weight of the subjects whose
// time is t or later and d_w that of their events at t, as R's
// survfit(weights = w) computes it. With unit weights it is the ordinary
// curve. The weights of inverse-probability weighting make the curve that of
// the whole population had it been treated (or not).
//
// Pure and re-entrant.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "core/error.hpp"

namespace qx::survival {

// One step of the curve, at a distinct time with at least one event.
struct WeightedKaplanMeierStep {
  double time = 0.0;
  double n_risk = 0.0;    // summed weight at risk
  double n_events = 0.0;  // summed weight of the events at `time`
  double survival = 1.0;  // S just after `time`
};

struct WeightedKaplanMeier {
  std::vector<WeightedKaplanMeierStep> steps;  // ascending time
  std::optional<double> median;                // first step with survival <= 0.5 (up to rounding)
};

// The checks of validate_times_events; then "weights must have one entry
// per time" and "weights must be finite and > 0" (Validation errors).
core::CoreResult<WeightedKaplanMeier> weighted_kaplan_meier(std::span<const double> times,
                                                            const std::vector<bool>& events,
                                                            std::span<const double> weights);

}  // namespace qx::survival
