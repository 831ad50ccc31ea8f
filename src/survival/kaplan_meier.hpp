// Right-censored survival data and the Kaplan-Meier product-limit estimator
// with Greenwood's variance and log-log confidence bounds.
//
// Right-censored data are two parallel arrays: one time per subject (finite,
// >= 0; -0 counts as 0) and one flag per subject (true: the event was seen at
// that time; false: the subject was censored then). Times need not be sorted
// and may repeat.
//
// Both functions are pure and re-entrant.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/error.hpp"

namespace qx::survival {

// One step of the curve, at a distinct time with at least one event.
struct KaplanMeierStep {
  double time = 0.0;
  std::uint64_t n_risk = 0;      // subjects with time >= `time`
  std::uint64_t n_events = 0;    // events at exactly `time`
  std::uint64_t n_censored = 0;  // censorings at exactly `time`
  double survival = 1.0;         // S just after `time`
  double variance = 0.0;         // Greenwood
  double ci_lower = 1.0;
  double ci_upper = 1.0;
};

struct KaplanMeierEstimate {
  std::uint64_t n = 0;
  std::uint64_t n_events = 0;
  double conf_level = 0.0;             // as passed in
  // First step with survival <= 0.5 (a survival that is 0.5 up to its
  // rounding counts as 0.5), never interpolated.
  std::optional<double> median;
  std::vector<KaplanMeierStep> steps;  // ascending time
};

// Checks, in order: times non-empty ("times must be non-empty"); equal lengths
// ("times/events length mismatch: {n_times} vs {n_events}"); every time finite
// and >= 0 ("times must be finite and >= 0"). Validation errors.
core::CoreResult<void> validate_times_events(std::span<const double> times, const std::vector<bool>& events);

// The estimate at the two-sided level conf_level (0 < conf_level < 1, else
// "conf_level must be in (0, 1)").
core::CoreResult<KaplanMeierEstimate> kaplan_meier(std::span<const double> times, const std::vector<bool>& events,
                                                   double conf_level);

// Whether a survival computed with `roundings` rounding steps (each at most
// half an ulp, relative) is at or below 0.5 within them: the median's test.
bool at_or_below_half(double survival, std::uint64_t roundings);

// The standard normal quantile by P. J. Acklam's rational approximation (three
// regions split at 0.02425 and 0.97575, no refinement step); -inf for p <= 0,
// +inf for p >= 1. Relative error below 1.15e-9.
double acklam_normal_quantile(double p);

// Subject indices sorted by time ascending (stable), events before censorings
// at equal times.
std::vector<std::size_t> order_by_time_events_first(std::span<const double> times, const std::vector<bool>& events);

}  // namespace qx::survival
