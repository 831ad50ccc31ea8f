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

KinkSides first_order_sides_at_kink(ObjectiveFunction& objective, std::span<const double> x, const KinkSite& site,
                                    const Bound& bound) {
  KinkSides out;
  const std::size_t i = site.index;
  if (!site.kinked || i >= x.size() || x[i] != site.at) return out;
  auto at = objective.value_along(x, i, site.at);
  if (!at || !std::isfinite(*at)) return out;
  const double h = 1e-6 * std::max(1.0, std::fabs(site.at));
  auto sloped = [&](double to) {
    if (to < bound.first || to > bound.second) return false;
    auto v = objective.value_along(x, i, to);
    return v && std::isfinite(*v) && std::fabs(*v - *at) > kSideSlope * h;
  };
  out.below = sloped(site.at - h);
  out.above = sloped(site.at + h);
  return out;
}

}  // namespace qx::inference::detail
