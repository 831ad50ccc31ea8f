// The one propensity-trimming rule of the churn analyses (the AIPW uplift,
// the survival uplift and the diagnostics' trimming counts): it reads the
// fitted propensity as fitted, before the clipping that only bounds a
// weight, so that a trim at or below the clip bound still trims.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace qx::survival::churn {

// A customer is trimmed when its propensity lies below `trim` or above
// 1 - trim; the bounds themselves are kept, and so is a NaN propensity.
inline bool propensity_below_trim(double e, double trim) { return e < trim; }
inline bool propensity_above_trim(double e, double trim) { return e > 1.0 - trim; }
inline bool propensity_trimmed(double e, double trim) {
  return propensity_below_trim(e, trim) || propensity_above_trim(e, trim);
}

// What trimming kept: counts, the retained propensities as fitted (their
// mean, and their smallest and largest, 0 and 1 when not finite) and the
// effective sample size of each arm's inverse-probability weights.
struct OverlapSummary {
  std::uint64_t n_total = 0;
  std::uint64_t n_after_trim = 0;
  std::uint64_t n_trimmed = 0;
  double mean_propensity = 0.0;
  double min_propensity = 0.0;
  double max_propensity = 1.0;
  double ess_treated = 0.0;
  double ess_control = 0.0;
};

struct TrimmedWeights {
  // Per customer: 0 when trimmed, else 1/e when treated (value 1) and
  // 1/(1 - e) otherwise, with e clipped to [0.01, 0.99] (which matters only
  // for a trim below 0.01). A NaN propensity gives a NaN weight.
  std::vector<double> weights;
  OverlapSummary overlap;
};

// Trims the customers by `scores` (as fitted) and weighs the others.
// REQUIRES: one treated value per score.
TrimmedWeights trim_and_weigh(std::span<const double> scores, std::span<const std::uint8_t> treated, double trim);

}  // namespace qx::survival::churn
