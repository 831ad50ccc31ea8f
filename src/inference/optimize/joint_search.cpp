/*
 * Probes an objective along one parameter around a joint, to tell a search stopped there or beside
 * it whether the other side goes lower. One probe lists points outwards from the joint and keeps
 * the lowest that beats the joint's value by a tolerance; the other takes one tiny step to each
 * side and tests the slope. Both evaluate the joint itself as entry 0 of a single values_along
 * call, so every comparison is against that entry.
 */
#include "inference/optimize/joint_search.hpp"

#include <algorithm>
#include <cmath>

namespace qx::inference::detail {

std::vector<double> beyond_joint_points(double xi, const KinkSite& site, const Bound& bound) {
  const double k = site.at;
  std::vector<double> out;
  // Written as a negation so that a NaN joint or bound also yields no points.
  if (!(bound.first <= k && k <= bound.second)) return out;
  for (const double side : {-1.0, 1.0}) {
    // The far side only (both for a parameter on the joint).
    if ((xi > k && side > 0.0) || (xi < k && side < 0.0)) continue;
    const double end = side > 0.0 ? bound.second : bound.first;
    if (end == k) continue;
    if (xi != k) {
      // For a joint at 0, xi = 0.3 and a lower bound of -0.2, the mirror -0.3 is clamped to -0.2;
      // the steps then give -0.05, -0.1 and -0.2, and stop.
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
  std::vector<double> points = beyond_joint_points(x[i], site, bound);
  if (points.empty()) return std::nullopt;
  // The joint first, then the points in order, in one look.
  points.insert(points.begin(), site.at);
  std::vector<double> values(points.size());
  if (!objective.values_along(x, i, points, values)) return std::nullopt;
  if (!std::isfinite(values[0])) return std::nullopt;
  std::optional<BeyondJoint> best;
  // Starting below the joint's value by tol makes the loop reject smaller falls; on equal values
  // the earlier point stays.
  double lowest = values[0] - tol;
  for (std::size_t k = 1; k < points.size(); ++k) {
    if (std::isfinite(values[k]) && values[k] < lowest) {
      lowest = values[k];
      best = BeyondJoint{points[k], values[k]};
    }
  }
  return best;
}

KinkSides first_order_sides_at_kink(ObjectiveFunction& objective, std::span<const double> x, const KinkSite& site,
                                    const Bound& bound) {
  KinkSides out;
  const std::size_t i = site.index;
  // The comparison is exact, so a parameter merely close to the kink reports neither side.
  if (!site.kinked || i >= x.size() || x[i] != site.at) return out;
  // The joint, then each side with room inside the bound, in one look.
  const double h = 1e-6 * std::max(1.0, std::fabs(site.at));
  std::vector<double> points{site.at};
  const bool below = site.at - h >= bound.first, above = site.at + h <= bound.second;
  if (below) points.push_back(site.at - h);
  if (above) points.push_back(site.at + h);
  std::vector<double> values(points.size());
  if (!objective.values_along(x, i, points, values) || !std::isfinite(values[0])) return out;
  auto sloped = [&](std::size_t k) {
    // For a joint at 0, h is 1e-6 and the drop must exceed 1e-10.
    return std::isfinite(values[k]) && values[0] - values[k] > kSideSlope * h;
  };
  out.below = below && sloped(1);
  // The upper point sits at index 2 only when a lower one was pushed before it.
  out.above = above && sloped(below ? 2 : 1);
  return out;
}

}  // namespace qx::inference::detail
