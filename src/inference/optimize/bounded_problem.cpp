// The bounded problem's evaluations: each point clamped into the bounds,
// cost and gradient calls counted.
#include "inference/optimize/bounded_problem.hpp"

#include <algorithm>

namespace qx::inference::detail {

std::expected<double, std::string> BoundedProblem::cost(std::span<const double> x) {
  counters_.fev.fetch_add(1);
  clamp_into(x);
  auto v = objective_.value(xc_);
  if (!v) return std::unexpected(v.error().to_string());
  return *v;
}

std::expected<void, std::string> BoundedProblem::gradient(std::span<const double> x, std::vector<double>& out) {
  counters_.gev.fetch_add(1);
  clamp_into(x);
  auto g = objective_.gradient(xc_);
  if (!g) return std::unexpected(g.error().to_string());
  out = std::move(*g);
  return {};
}

std::expected<double, std::string> BoundedProblem::cost_along(std::span<const double> x, std::size_t index,
                                                              double to) {
  clamp_into(x);
  if (index < xc_.size() && index < bounds_.size()) to = std::min(std::max(to, bounds_[index].first), bounds_[index].second);
  auto v = objective_.value_along(xc_, index, to);
  if (!v) return std::unexpected(v.error().to_string());
  return *v;
}

void BoundedProblem::clamp_into(std::span<const double> x) {
  xc_.assign(x.begin(), x.end());
  const std::size_t n = std::min(xc_.size(), bounds_.size());
  for (std::size_t i = 0; i < n; ++i) xc_[i] = std::min(std::max(xc_[i], bounds_[i].first), bounds_[i].second);
}

}  // namespace qx::inference::detail
