#include "inference/optimize/joint_search.hpp"

#include <algorithm>
#include <cmath>

namespace qx::inference::detail {

std::optional<BeyondJoint> look_beyond_joint(ObjectiveFunction& objective, std::span<const double> x,
                                             const KinkSite& site, const Bound& bound, double tol) {
  const std::size_t i = site.index;
  const double k = site.at;
  if (i >= x.size() || !(bound.first <= k && k <= bound.second)) return std::nullopt;
  auto at_joint = objective.value_along(x, i, k);
  if (!at_joint || !std::isfinite(*at_joint)) return std::nullopt;
  const double xi = x[i];
  std::optional<BeyondJoint> best;
  double lowest = *at_joint - tol;
  for (const double side : {-1.0, 1.0}) {
    // The far side only (both for a parameter on the joint).
    if ((xi > k && side > 0.0) || (xi < k && side < 0.0)) continue;
    const double end = side > 0.0 ? bound.second : bound.first;
    if (end == k) continue;
    auto look = [&](double to) -> bool {
      auto v = objective.value_along(x, i, to);
      if (!v) return false;
      if (std::isfinite(*v) && *v < lowest) {
        lowest = *v;
        best = BeyondJoint{to, *v};
      }
      return true;
    };
    // The mirror image of the parameter's value first.
    if (xi != k) {
      const double mirror = std::clamp(2.0 * k - xi, std::min(k, end), std::max(k, end));
      if (mirror != k && !look(mirror)) return std::nullopt;
    }
    for (const double step : kBeyondJointSteps) {
      const double to = side > 0.0 ? std::min(k + step, end) : std::max(k - step, end);
      if (!look(to)) return std::nullopt;
      if (to == end) break;
    }
  }
  return best;
}

}  // namespace qx::inference::detail
