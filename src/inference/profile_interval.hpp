// The profile-likelihood intervals of the parameters whose uncertainty the
// Hessian at the best fit cannot give (FitResult::profile_intervals): on
// each side of the best fit, the value at which twice the NLL, every other
// parameter fitted again, has risen by 1. A side whose profile stays below
// that up to the parameter's bound ends at the bound, with a warning.
//
// Each value of the profile is a held fit, one search from the nearest held
// fit's point, the best fit's at first, with the others moved along their
// regression on the parameter; the search leaves out the sweep of the far
// sides of the joints (a point of the profile beside the best fit lies in
// its basin, and in a model of hundreds of kinks the sweeps would cost many
// times the fit). The crossing is found on sqrt(rise) - 1, about linear in
// the width where the profile is about quadratic: bracketed from the first
// guess of that side's width, then found by secant steps (the Illinois
// variant) to 1e-3 in twice the NLL.
//
// Thread safety: the model is only read; the sides are followed side by
// side on the process-wide pool when called outside a parallel section.
#pragma once

#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/parallel.hpp"
#include "inference/binned_model.hpp"
#include "inference/held_fit.hpp"
#include "inference/mle.hpp"

namespace qx::inference {

namespace detail {

// One side's crossing: its width from the best fit (NaN when a held fit
// failed, `error` then saying why), whether it ends at the bound, and
// whether a held fit found a lower NLL than the best fit's.
struct SideCrossing {
  double width = std::numeric_limits<double>::quiet_NaN();
  bool at_bound = false;
  bool lower_minimum = false;
  std::string error;
};

// The crossing of rise(t) = 1 for t in (0, room], rise(t) being twice the
// rise of the profile at distance t from the best fit (rise(0) = 0),
// bracketed from `guess`.
SideCrossing profile_crossing(const std::function<CoreResult<double>(double)>& rise, double guess, double room);

// Whether both sides end at the parameter's bounds with a rise below 1 (at
// least one of them away from the best fit): the profile does not bound
// the parameter within its range.
bool unbounded_within_range(const SideCrossing& down, const SideCrossing& up);

// The line naming every parameter whose uncertainty is a profile interval
// and why (empty when there is none): logged, not a warning, for an
// interval is an uncertainty of the likelihood's.
std::string profile_summary(const FitResult& fit, std::span<const std::string> names);

// The warnings of the refined intervals: one per side that could not be
// followed (its uncertainty null), one per side that ends at its bound
// without a rise of 1, or one where both do (its uncertainty null), and
// one where a held fit went below the best fit.
std::vector<std::string> profile_warnings(const FitResult& fit, std::span<const std::string> names,
                                          std::span<const SideCrossing> down, std::span<const SideCrossing> up);

// The start of a held fit with parameter i at `value`: `from` with entry i
// set and, where the fit has a covariance with a positive variance of i,
// the others moved along their regression on it, each kept in its bounds.
std::vector<double> regression_start(const FitResult& fit, std::span<const Bound> bounds, std::size_t i,
                                     std::span<const double> from, double value);

// Replaces the widths, the uncertainty and the covariance's row and column
// (scaled to the new uncertainty, the correlations kept) of each interval
// by the crossings, and the matching on_kink entries; the uncertainty is
// null where the profile does not bound the parameter within its range.
void apply_crossings(FitResult& fit, std::span<const SideCrossing> down, std::span<const SideCrossing> up);

}  // namespace detail

// Follows the profile of every entry of fit.profile_intervals from the best
// fit and replaces the first guesses by the crossings (apply_crossings);
// the warnings go to fit.warnings and, unless QuietBoundWarnings is active,
// to the log.
template <LikelihoodModel M>
void refine_profile_intervals(const OptimizerConfig& config, const M& model, FitResult& fit) {
  const std::size_t m = fit.profile_intervals.size();
  if (m == 0) return;

  const std::vector<Bound> bounds = model.parameter_bounds();
  const std::vector<std::string> names = model.parameter_names();
  const double f0 = fit.nll;
  std::vector<detail::SideCrossing> down(m), up(m);
  OptimizerConfig search = config;
  search.sweep_joints = false;
  core::parallel_for_pieces(2 * m, 1, [&](std::size_t begin, std::size_t end) {
    for (std::size_t task = begin; task < end; ++task) {
      const ProfileInterval& e = fit.profile_intervals[task / 2];
      const bool upward = task % 2 == 1;
      const std::size_t i = e.index;
      const double best = fit.parameters[i];
      const double direction = upward ? 1.0 : -1.0;
      const double room = i < bounds.size() ? (upward ? bounds[i].second - best : best - bounds[i].first)
                                            : std::numeric_limits<double>::infinity();
      double guess = upward ? e.sigma_up : e.sigma_down;
      if (!(guess > 0.0) || !std::isfinite(guess)) guess = upward ? e.sigma_down : e.sigma_up;
      if (!(guess > 0.0) || !std::isfinite(guess)) guess = std::isfinite(room) ? 1e-2 * room : 1.0;
      // The held fits of this side: each searched once, from the nearest
      // held fit's point (the best fit's at first) with the others moved
      // along their regression on the parameter (the fit's covariance).
      std::vector<std::pair<double, std::vector<double>>> seen;
      const auto rise = [&](double t) -> CoreResult<double> {
        const double value = best + direction * t;
        std::span<const double> from = fit.parameters;
        double nearest = t;
        for (const auto& [t_seen, point] : seen) {
          if (std::fabs(t_seen - t) < nearest) nearest = std::fabs(t_seen - t), from = point;
        }
        const std::vector<double> start = detail::regression_start(fit, bounds, i, from, value);
        std::vector<Bound> within = bounds;
        within[i] = {value, value};
        auto held = fit_minimum_within(search, model, start, within);
        if (!held) return core::fail(held.error());
        seen.emplace_back(t, held->parameters);
        return 2.0 * (held->fval - f0);
      };
      (upward ? up : down)[task / 2] = detail::profile_crossing(rise, guess, room);
    }
  });
  detail::apply_crossings(fit, down, up);
  if (const std::string line = detail::profile_summary(fit, names); !line.empty() && !QuietBoundWarnings::active()) {
    core::log::info("qx_inference::mle", line);
  }
  std::vector<std::string> more = detail::profile_warnings(fit, names, down, up);
  for (const std::string& w : more) {
    if (!QuietBoundWarnings::active()) core::log::warn("qx_inference::mle", w);
  }
  fit.warnings.insert(fit.warnings.end(), more.begin(), more.end());
}

}  // namespace qx::inference
