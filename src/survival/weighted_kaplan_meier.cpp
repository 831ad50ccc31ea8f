// Weighted Kaplan-Meier curve.
#include "survival/weighted_kaplan_meier.hpp"

#include <cmath>

#include "survival/kaplan_meier.hpp"

namespace qx::survival {

core::CoreResult<WeightedKaplanMeier> weighted_kaplan_meier(std::span<const double> times,
                                                            const std::vector<bool>& events,
                                                            std::span<const double> weights) {
  if (auto v = validate_times_events(times, events); !v) return core::fail(v.error());
  if (weights.size() != times.size()) {
    return core::fail(core::CoreError::validation("weights must have one entry per time"));
  }
  for (double w : weights) {
    if (!(std::isfinite(w) && w > 0.0)) {
      return core::fail(core::CoreError::validation("weights must be finite and > 0"));
    }
  }
  const std::vector<std::size_t> order = order_by_time_events_first(times, events);
  const std::size_t n = order.size();
  // The weight at risk from each position on, summed from the latest time
  // back, so that no running difference loses the small risk sets.
  std::vector<double> at_risk(n + 1, 0.0);
  for (std::size_t k = n; k-- > 0;) at_risk[k] = at_risk[k + 1] + weights[order[k]];

  WeightedKaplanMeier out;
  double s = 1.0;
  std::uint64_t roundings = 0;
  std::size_t i = 0;
  while (i < n) {
    const std::size_t begin = i;
    const double t = times[order[i]];
    double d = 0.0;
    bool any_event = false;
    bool all_events = true;
    while (i < n && times[order[i]] == t) {
      if (events[order[i]]) {
        d += weights[order[i]];
        any_event = true;
      } else {
        all_events = false;
      }
      ++i;
    }
    if (!any_event) continue;
    // Everyone left failing ends the curve at 0 exactly, whatever the sums'
    // rounding.
    s = i == n && all_events ? 0.0 : s * (1.0 - d / at_risk[begin]);
    // The ratio, the difference and the product: three roundings a step.
    roundings += 3;
    out.steps.push_back(WeightedKaplanMeierStep{t, at_risk[begin], d, s});
    if (!out.median && at_or_below_half(s, roundings)) out.median = t;
  }
  return out;
}

}  // namespace qx::survival
