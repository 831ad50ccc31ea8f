// Propensity trimming and the inverse-probability weights; see
// propensity_trim.hpp.
#include "survival/churn/propensity_trim.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "survival/regression/logistic.hpp"

namespace qx::survival::churn {

// Turns fitted propensity scores into inverse-probability weights and reports how much of the
// sample they keep. The first pass trims on the raw score and weighs the rest; the second reads
// those weights back to get each arm's effective sample size.
TrimmedWeights trim_and_weigh(std::span<const double> scores, std::span<const std::uint8_t> treated, double trim) {
  const std::size_t n = scores.size();
  TrimmedWeights out;
  out.weights.assign(n, 0.0);
  OverlapSummary& ov = out.overlap;
  ov.n_total = n;
  double min_p = std::numeric_limits<double>::infinity();
  double max_p = -std::numeric_limits<double>::infinity();
  double sum_p = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const double e = scores[i];
    if (propensity_trimmed(e, trim)) {
      ++ov.n_trimmed;
      continue;
    }
    const double clipped = regression::clip_propensity(e);
    out.weights[i] = treated[i] == 1 ? 1.0 / clipped : 1.0 / (1.0 - clipped);
    if (!std::isnan(e)) {
      min_p = std::min(min_p, e);
      max_p = std::max(max_p, e);
    }
    // A NaN score is kept, so it makes the mean NaN, while the minimum and maximum pass over it.
    sum_p += e;
    ++ov.n_after_trim;
  }
  double s1t = 0.0, s2t = 0.0, s1c = 0.0, s2c = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const double w = out.weights[i];
    if (w == 0.0) continue;  // a NaN weight counts as non-zero
    if (treated[i] == 1) {
      s1t += w;
      s2t += w * w;
    } else {
      s1c += w;
      s2c += w * w;
    }
  }
  // The squared sum over the sum of squares: weights 2, 2 and 4 give 64 / 24, about 2.67
  // customers' worth.
  ov.ess_treated = s2t > 0.0 ? s1t * s1t / s2t : 0.0;
  ov.ess_control = s2c > 0.0 ? s1c * s1c / s2c : 0.0;
  ov.mean_propensity = ov.n_after_trim > 0 ? sum_p / static_cast<double>(ov.n_after_trim) : 0.0;
  ov.min_propensity = std::isfinite(min_p) ? min_p : 0.0;
  ov.max_propensity = std::isfinite(max_p) ? max_p : 1.0;
  return out;
}

}  // namespace qx::survival::churn
