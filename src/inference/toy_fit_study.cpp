// The fit result of a plain minimum search, and the scales and jitter widths
// of the retries, used by the toy-fit study.
#include "inference/toy_fit_study.hpp"

#include <algorithm>
#include <limits>

#include "inference/hessian.hpp"

namespace qx::inference {

// Adapts a bare minimum search to the full fit record and sizes the random shifts of retry starts.
// In a retry, the spreads measured per parameter pass straight into the width calculation, where a
// NaN spread means "not measured" and selects a cruder scale.
FitResult FitResult::from_optimization(const OptimizationResult& r) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  FitResult out;
  out.parameters = r.parameters;
  // Zero rather than NaN, one per parameter; tally_toy_fits takes pulls only from a sigma above 0,
  // so these fits add none.
  out.uncertainties.assign(r.parameters.size(), 0.0);
  out.nll = r.fval;
  out.converged = r.converged;
  out.n_iter = r.n_iter;
  out.n_fev = r.n_fev;
  out.n_gev = r.n_gev;
  out.final_grad_norm = nan;
  out.initial_nll = nan;
  out.edm = nan;
  return out;
}

namespace detail {

std::vector<double> axis_spread_scales(const HessianGradientFn& gradient, std::span<const double> x,
                                       std::span<const Bound> bounds) {
  const std::size_t n = std::min(x.size(), bounds.size());
  std::vector<double> out(n, std::numeric_limits<double>::quiet_NaN());
  std::vector<std::size_t> free;
  for (std::size_t i = 0; i < n; ++i) {
    if (bounds[i].first < bounds[i].second) free.push_back(i);
  }
  const std::vector<double> point(x.begin(), x.end());
  if (auto spreads = axis_spreads(gradient, point, free, bounds)) {
    // Spreads are indexed by position in free: with free = {0, 2}, the second spread belongs to
    // parameter 2.
    for (std::size_t c = 0; c < free.size(); ++c) out[free[c]] = (*spreads)[c];
    return out;
  }
  // One failing gradient: each parameter on its own.
  for (const std::size_t i : free) {
    const std::size_t one[] = {i};
    if (auto spread = axis_spreads(gradient, point, one, bounds)) out[i] = spread->front();
  }
  return out;
}

}  // namespace detail

std::vector<double> retry_jitter_widths(std::span<const double> values, std::span<const Bound> bounds,
                                        std::span<const double> scales, double fraction) {
  const std::size_t n = std::min(values.size(), bounds.size());
  std::vector<double> out(n, 0.0);
  // An unusable fraction becomes 0, which makes every cap and so every width 0.
  const double f = fraction > 0.0 && std::isfinite(fraction) ? fraction : 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const double w = bounds[i].second - bounds[i].first;
    if (!(std::isfinite(w) && w > 0.0)) continue;
    const double cap = f * w;
    double s = i < scales.size() ? scales[i] : 0.0;
    // With fraction 0.1, bounds [0, 10] and value 5, a missing scale gives 0.5; at value 0 the
    // width falls through to the cap, 1.
    if (!(std::isfinite(s) && s > 0.0)) s = f * std::fabs(values[i]);
    if (!(std::isfinite(s) && s > 0.0)) s = cap;
    out[i] = std::min(s, cap);
  }
  return out;
}

}  // namespace qx::inference
