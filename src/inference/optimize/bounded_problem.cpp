// The bounded problem's evaluations: each point clamped into the bounds,
// cost and gradient calls counted.
#include "inference/optimize/bounded_problem.hpp"

#include <algorithm>

namespace qx::inference::detail {

std::expected<double, std::string> BoundedProblem::cost(std::span<const double> x) {
  // Counted before the evaluation, so a call that fails is counted too.
  counters_.fev.fetch_add(1);
  auto v = objective_.value(clamped(x));
  if (!v) return std::unexpected(v.error().to_string());
  return *v;
}

std::expected<void, std::string> BoundedProblem::gradient(std::span<const double> x, std::vector<double>& out) {
  counters_.gev.fetch_add(1);
  if (auto g = objective_.gradient_into(clamped(x), out); !g) return std::unexpected(g.error().to_string());
  return {};
}

std::expected<double, std::string> BoundedProblem::cost_and_gradient(std::span<const double> x,
                                                                     std::vector<double>& out) {
  counters_.fev.fetch_add(1);
  counters_.gev.fetch_add(1);
  auto v = objective_.value_and_gradient(clamped(x), out);
  if (!v) return std::unexpected(v.error().to_string());
  return *v;
}

std::expected<void, std::string> BoundedProblem::costs_along(std::span<const double> x, std::size_t index,
                                                             std::span<const double> to, std::span<double> out) {
  // The run's points lie inside the bounds: those are looked along from
  // where they are, without a clamped copy.
  std::span<const double> from = x;
  if (!inside(x)) {
    // The clamped copy lives in xc_, which from then views, so xc_ must stay untouched until
    // values_along returns.
    clamp_into(x);
    from = xc_;
  }
  to_.assign(to.begin(), to.end());
  // Only the coordinate being moved needs its trial values clamped, as from already lies within
  // the bounds. With bounds 0 and 1, trials -0.5, 0.4 and 2 become 0, 0.4 and 1.
  if (index < from.size() && index < bounds_.size()) {
    for (double& t : to_) t = std::min(std::max(t, bounds_[index].first), bounds_[index].second);
  }
  auto v = objective_.values_along(from, index, to_, out);
  if (!v) return std::unexpected(v.error().to_string());
  return {};
}

// The result views either the caller's x or xc_, so it holds only until the next clamp_into.
std::span<const double> BoundedProblem::clamped(std::span<const double> x) {
  if (inside(x)) return x;
  clamp_into(x);
  return xc_;
}

bool BoundedProblem::inside(std::span<const double> x) const {
  // A point with more entries than there are bounds takes the copying path, where the surplus
  // entries pass through unchanged.
  if (x.size() > bounds_.size()) return false;
  for (std::size_t i = 0; i < x.size(); ++i) {
    // Written as a negated conjunction because comparisons with NaN are false.
    if (!(x[i] >= bounds_[i].first && x[i] <= bounds_[i].second)) return false;
  }
  return true;
}

void BoundedProblem::clamp_into(std::span<const double> x) {
  xc_.assign(x.begin(), x.end());
  const std::size_t n = std::min(xc_.size(), bounds_.size());
  // A NaN entry stays NaN: both comparisons are false, and std::max and std::min then return their
  // first argument.
  for (std::size_t i = 0; i < n; ++i) xc_[i] = std::min(std::max(xc_[i], bounds_[i].first), bounds_[i].second);
}

}  // namespace qx::inference::detail
