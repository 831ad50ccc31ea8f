#include "inference/optimize/joint_search.hpp"

#include <algorithm>
#include <cmath>

namespace qx::inference::detail {

std::vector<double> beyond_joint_points(double xi, const KinkSite& site, const Bound& bound) {
  const double k = site.at;
  std::vector<double> out;
  if (!(bound.first <= k && k <= bound.second)) return out;
  for (const double side : {-1.0, 1.0}) {
    // The far side only (both for a parameter on the joint).
    if ((xi > k && side > 0.0) || (xi < k && side < 0.0)) continue;
    const double end = side > 0.0 ? bound.second : bound.first;
    if (end == k) continue;
    if (xi != k) {
      const double mirror = std::clamp(2.0 * k - xi, std::min(k, end), std::max(k, end));
      if (mirror != k) out.push_back(mirror);
    }
    for (const double step : kBeyondJointSteps) {
      const double to = side > 0.0 ? std::min(k + step, end) : std::max(k - step, end);
      out.push_back(to);
      if (to == end) break;
    }
  }
  return out;
}

std::optional<BeyondJoint> look_beyond_joint(ObjectiveFunction& objective, std::span<const double> x,
                                             const KinkSite& site, const Bound& bound, double tol) {
  const std::size_t i = site.index;
  if (i >= x.size()) return std::nullopt;
  const std::vector<double> points = beyond_joint_points(x[i], site, bound);
  if (points.empty()) return std::nullopt;
  auto at_joint = objective.value_along(x, i, site.at);
  if (!at_joint || !std::isfinite(*at_joint)) return std::nullopt;
  std::optional<BeyondJoint> best;
  double lowest = *at_joint - tol;
  for (const double to : points) {
    auto v = objective.value_along(x, i, to);
    if (!v) return std::nullopt;
    if (std::isfinite(*v) && *v < lowest) {
      lowest = *v;
      best = BeyondJoint{to, *v};
    }
  }
  return best;
}

}  // namespace qx::inference::detail
