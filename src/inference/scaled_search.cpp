// The minimum search in variables scaled by the parameters' spreads.
#include "inference/scaled_search.hpp"

#include <algorithm>
#include <cmath>

#include "inference/hessian.hpp"

namespace qx::inference {

// Runs a bounded minimisation in rescaled variables and carries the result back to the original
// ones. minimize_at_spreads gets a scale per parameter from spread_scales, builds the coordinates,
// wraps the objective in ScaledObjective and passes that to minimize_bounded. Points go through
// to_original before they reach the inner objective, and gradients pick up the scales on the way
// out. Evaluations on one wrapper overwrite the same scratch point, so they must not run
// concurrently.
ScaledCoordinate ScaledCoordinate::make(double start, double scale, Bound bounds) {
  const double offset = start - scale;
  ScaledCoordinate c{start, offset, scale, bounds, {}};
  // An open side stays open: (+-inf - offset) / scale is +-inf.
  c.scaled_bounds = {(bounds.first - offset) / scale, (bounds.second - offset) / scale};
  return c;
}

// The equality tests come before the arithmetic because offset + scale * y can round away from a
// bound or the start. With start 1000 and scale 256 the offset is 744, so y = 1.5 gives 744 + 384
// = 1128.
double ScaledCoordinate::to_original(double y) const noexcept {
  if (y == scaled_bounds.first) return bounds.first;
  if (y == scaled_bounds.second) return bounds.second;
  if (y == 1.0) return start;
  const double x = offset + scale * y;
  // Rounding can carry a y just inside its scaled bound past the original one, so the result is
  // clamped.
  if (x < bounds.first) return bounds.first;
  if (x > bounds.second) return bounds.second;
  return x;
}

double ScaledCoordinate::to_scaled(double x) const noexcept {
  // Bounds are tested before the start, in the same order as in to_original, so a start lying on a
  // bound maps to that bound's image and back to the bound.
  if (x == bounds.first) return scaled_bounds.first;
  if (x == bounds.second) return scaled_bounds.second;
  if (x == start) return 1.0;
  return (x - offset) / scale;
}

ScaledObjective::ScaledObjective(ObjectiveFunction& inner, std::vector<ScaledCoordinate> coordinates)
    : inner_(inner), coordinates_(std::move(coordinates)) {}

std::vector<double> ScaledObjective::to_original(std::span<const double> y) const {
  std::vector<double> x(y.begin(), y.end());
  // Entries beyond the coordinate list pass through unchanged.
  for (std::size_t i = 0; i < x.size() && i < coordinates_.size(); ++i) x[i] = coordinates_[i].to_original(y[i]);
  return x;
}

std::vector<double> ScaledObjective::to_scaled(std::span<const double> x) const {
  std::vector<double> y(x.begin(), x.end());
  for (std::size_t i = 0; i < y.size() && i < coordinates_.size(); ++i) y[i] = coordinates_[i].to_scaled(x[i]);
  return y;
}

std::vector<Bound> ScaledObjective::scaled_bounds() const {
  std::vector<Bound> b;
  b.reserve(coordinates_.size());
  for (const ScaledCoordinate& c : coordinates_) b.push_back(c.scaled_bounds);
  return b;
}

CoreResult<double> ScaledObjective::value(std::span<const double> y) {
  scratch_ = to_original(y);
  return inner_.value(scratch_);
}

CoreResult<std::vector<double>> ScaledObjective::gradient(std::span<const double> y) {
  scratch_ = to_original(y);
  auto g = inner_.gradient(scratch_);
  if (!g) return g;
  // Chain rule: dx/dy is the scale, so a slope of 0.5 at scale 4 becomes 2.
  for (std::size_t i = 0; i < g->size() && i < coordinates_.size(); ++i) (*g)[i] *= coordinates_[i].scale;
  return g;
}

std::optional<std::vector<KinkSite>> ScaledObjective::kinks() const {
  auto inner = inner_.kinks();
  if (!inner) return inner;
  for (KinkSite& k : *inner) {
    if (k.index < coordinates_.size()) k.at = coordinates_[k.index].to_scaled(k.at);
  }
  return inner;
}

CoreResult<void> ScaledObjective::values_along(std::span<const double> y, std::size_t index,
                                               std::span<const double> to, std::span<double> out) {
  scratch_ = to_original(y);
  std::vector<double> original(to.begin(), to.end());
  if (index < coordinates_.size()) {
    // The targets are values of the one moved coordinate, so they use its map alone. The results
    // in out are objective values and need no conversion.
    for (double& t : original) t = coordinates_[index].to_original(t);
  }
  return inner_.values_along(scratch_, index, original, out);
}

CoreResult<std::vector<double>> spread_scales(ObjectiveFunction& objective, std::span<const double> start,
                                              std::span<const Bound> bounds, std::uint64_t& gradients) {
  const std::vector<double> x = clamp_to_bounds(start, bounds);
  std::vector<std::size_t> free;
  for (std::size_t i = 0; i < x.size(); ++i) {
    // Equal bounds mark a held parameter, while one without a bounds entry counts as free.
    if (i >= bounds.size() || bounds[i].first != bounds[i].second) free.push_back(i);
  }
  const HessianGradientFn gradient = [&](std::span<const double> p, std::size_t) {
    ++gradients;
    return objective.gradient(p);
  };
  auto spreads = axis_spreads(gradient, x, free, bounds);
  if (!spreads) return core::fail(spreads.error());
  std::vector<double> scales(x.size(), 1.0);
  for (std::size_t c = 0; c < free.size(); ++c) {
    const double s = (*spreads)[c];
    // The negated comparison also rejects NaN, leaving the scale at 1.
    if (!(s > 0.0) || !std::isfinite(s)) continue;
    // Rounds in log2: a spread of 0.025 has log2 near -5.32, giving 2^-5 = 0.03125. Multiplying or
    // dividing by a power of two adds no rounding error within the normal range.
    const double p = std::exp2(std::round(std::log2(s)));
    // A scale so extreme that the variables would leave the normal doubles
    // is no help; such a parameter keeps its own unit.
    if (p >= 0x1p-500 && p <= 0x1p500) scales[free[c]] = p;
  }
  return scales;
}

CoreResult<OptimizationResult> minimize_at_spreads(const OptimizerConfig& config, ObjectiveFunction& objective,
                                                   std::span<const double> init, std::span<const Bound> bounds) {
  std::uint64_t measured = 0;
  auto scales = spread_scales(objective, init, bounds, measured);
  // The size checks protect the unchecked indexing of scales and bounds below.
  if (!scales || scales->size() != init.size() || bounds.size() != init.size()) {
    return minimize_bounded(config, objective, init, bounds);
  }
  const std::vector<double> x0 = clamp_to_bounds(init, bounds);
  std::vector<ScaledCoordinate> coordinates;
  coordinates.reserve(x0.size());
  for (std::size_t i = 0; i < x0.size(); ++i) {
    const double s = (*scales)[i];
    // A held parameter, or one without a finite start, keeps its own unit.
    const bool held = bounds[i].first == bounds[i].second || !std::isfinite(x0[i]);
    // Start 1 and scale 1 give offset 0, which makes the map the identity.
    coordinates.push_back(held ? ScaledCoordinate::make(1.0, 1.0, bounds[i])
                               : ScaledCoordinate::make(x0[i], s, bounds[i]));
  }
  ScaledObjective scaled(objective, std::move(coordinates));
  auto r = minimize_bounded(config, scaled, scaled.to_scaled(x0), scaled.scaled_bounds());
  if (!r) return r;
  r->parameters = scaled.to_original(r->parameters);
  // Undoes the factor applied in ScaledObjective::gradient.
  if (r->final_gradient) {
    for (std::size_t i = 0; i < r->final_gradient->size() && i < scaled.coordinates().size(); ++i) {
      (*r->final_gradient)[i] /= scaled.coordinates()[i].scale;
    }
  }
  r->n_gev += measured;
  return r;
}

}  // namespace qx::inference
