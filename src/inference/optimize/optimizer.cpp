// The bounded minimiser's entry: the checks of the start and the bounds, the
// reduction to the free parameters, and the dispatch to the golden-section,
// clamped or smooth-bounds path with the sweep of the joints.
#include "inference/optimize/optimizer.hpp"

#include <algorithm>
#include <cmath>

#include "inference/optimize/optimizer_internal.hpp"

namespace qx::inference {

std::vector<double> clamp_to_bounds(std::span<const double> values, std::span<const Bound> bounds) {
  const std::size_t n = std::min(values.size(), bounds.size());
  std::vector<double> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double x = values[i];
    out[i] = std::isnan(x) ? x : std::min(std::max(x, bounds[i].first), bounds[i].second);
  }
  return out;
}

namespace {

CoreResult<OptimizationResult> search_bounded(const OptimizerConfig& config, ObjectiveFunction& objective,
                                              std::span<const double> init, std::span<const Bound> bounds) {
  if (init.size() != bounds.size()) {
    return core::fail(CoreError::validation("Parameter and bounds length mismatch: " + std::to_string(init.size()) +
                                            " != " + std::to_string(bounds.size())));
  }
  // A reversed or NaN pair would make clamping meaningless; refuse it.
  for (std::size_t i = 0; i < bounds.size(); ++i) {
    if (!(bounds[i].first <= bounds[i].second)) {
      return core::fail(CoreError::validation("Invalid bounds for parameter " + std::to_string(i) +
                                              ": lo must not exceed hi and neither may be NaN"));
    }
  }
  const std::vector<double> x0 = clamp_to_bounds(init, bounds);
  const std::size_t n = x0.size();

  if (n >= 2) {
    std::vector<std::size_t> free;
    std::vector<std::pair<std::size_t, double>> fixed;
    for (std::size_t i = 0; i < n; ++i) {
      if (bounds[i].second - bounds[i].first == 0.0) {
        fixed.emplace_back(i, bounds[i].first);
      } else {
        free.push_back(i);
      }
    }
    if (!fixed.empty()) {
      if (free.empty()) {
        std::vector<double> full(n);
        for (const auto& [i, v] : fixed) full[i] = v;
        auto v = objective.value(full);
        if (!v) return core::fail(v.error());
        OptimizationResult r;
        r.parameters = std::move(full);
        r.fval = r.initial_fval = *v;
        r.converged = true;
        r.n_fev = 1;
        r.message = "all bounds degenerate";
        r.edm = detail::kNaN;
        return r;
      }
      std::vector<double> y0;
      std::vector<Bound> free_bounds;
      for (std::size_t i : free) {
        y0.push_back(x0[i]);
        free_bounds.push_back(bounds[i]);
      }
      FixedDimReduction reduction(objective, free, fixed, n);
      auto inner = search_bounded(config, reduction, y0, free_bounds);
      if (!inner) return core::fail(inner.error());
      OptimizationResult r = std::move(*inner);
      r.parameters = expand_reduced_params(reduction, r.parameters);
      if (r.final_gradient) {
        std::vector<double> full(n, 0.0);
        for (std::size_t j = 0; j < free.size() && j < r.final_gradient->size(); ++j) {
          full[free[j]] = (*r.final_gradient)[j];
        }
        r.final_gradient = std::move(full);
      }
      r.message = "fixed-dim reduction: " + r.message;
      return r;
    }
  }

  if (n == 1 && std::isfinite(bounds[0].first) && std::isfinite(bounds[0].second) &&
      bounds[0].first <= bounds[0].second) {
    return detail::golden_section_across_kink(config, objective, x0[0], bounds[0].first, bounds[0].second);
  }
  if (n >= 2 && config.smooth_bounds) return detail::search_across_joints(config, objective, x0, bounds, detail::smooth_path);
  return detail::search_across_joints(config, objective, x0, bounds, detail::clamped_path);
}

}  // namespace

CoreResult<OptimizationResult> minimize_bounded(const OptimizerConfig& config, ObjectiveFunction& objective,
                                                std::span<const double> init, std::span<const Bound> bounds) {
  auto r = search_bounded(config, objective, init, bounds);
  // A best value that is not finite is no minimum: the objective overflows
  // or is undefined wherever the search went, whatever its stopping rule
  // says (a golden-section bracket shrinks just as well over infinities).
  if (r && r->converged && !std::isfinite(r->fval)) {
    r->converged = false;
    r->message += " (objective not finite at the best point)";
  }
  return r;
}

}  // namespace qx::inference
