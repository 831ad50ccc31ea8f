// Bracket refinement of profile-interval ends; see profile_search.hpp.
#include "combination/profile_search.hpp"

#include <algorithm>
#include <cmath>

#include "combination/objectives.hpp"

namespace qx::combination {

// The length unit of the search: the width tolerances and the warm-start reach are multiples of
// it.
double interval_step(const CombinationProblem& problem) { return problem.sigma_total; }

double max_error_on_error(const CombinationProblem& problem) {
  double m = 0.0;
  for (const GvmSystematic& g : problem.gvm_systematics) m = std::fmax(m, g.error_on_error);
  return m;
}

// Picks starting parameters for a fit at mu = g from the two fitted bracket ends. With ends at 1
// and 2, g = 1.3 gives f = 0.3, so each parameter starts 30% of the way from inner to outer,
// provided the bracket is within reach.
std::vector<double> interpolated_warm_start(double g, const BracketPoint& inner, const BracketPoint& outer, double step,
                                            double max_eoe) {
  const double width = std::fabs(outer.mu - inner.mu);
  if (width < kNoWidth * step || inner.params.size() != outer.params.size()) return inner.params;
  const double f = (g - inner.mu) / (outer.mu - inner.mu);
  if (!std::isfinite(f)) return inner.params;
  // A g outside the bracket is not extrapolated; it falls back to the inner parameters, as does
  // one within a tenth of the inner end.
  if (std::fabs(outer.mu - g) > width || f <= 0.1 || std::fabs(g - inner.mu) > width) return inner.params;
  if (f >= 0.9) return outer.params;
  // The reach shrinks as the errors on errors grow: 3 steps at 0, 2.5 at 0.5, 2 from 1 upwards.
  // Across a wider bracket the nearer end is taken whole, the inner one on a tie.
  const double reach = step * max_of(3.0 - std::fmin(max_of(max_eoe, 0.0), 1.0), 1.5);
  if (width > reach) return std::fabs(outer.mu - g) >= std::fabs(g - inner.mu) ? inner.params : outer.params;
  std::vector<double> out(inner.params.size());
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = inner.params[i] + f * (outer.params[i] - inner.params[i]);
  return out;
}

CoreResult<BracketPoint> profiled_point(inference::ObjectiveFunction& objective,
                                        std::span<const inference::Bound> bounds, std::span<const double> start,
                                        double mu, const inference::OptimizerConfig& config) {
  auto fit = fit_with_fixed_mu(objective, bounds, start, mu, config);
  if (!fit) return core::fail(fit.error());
  if (!fit->converged) {
    // Started close to its minimum, a fit can stop short of the gradient
    // tolerance where the objective's rounding hides any lower value (with a
    // small error_on_error its curvature in the log-variances is large).
    // Fitted again from the nominal nuisance parameters (every one 0), it
    // either converges or, reaching the same value from there, shows that
    // the first one was at the minimum too.
    std::vector<double> cold(start.size(), 0.0);
    auto again = fit_with_fixed_mu(objective, bounds, cold, mu, config);
    if (!again) return core::fail(again.error());
    // The tolerance is relative for values above 1 in size and absolute below, so a value near 0
    // does not demand an exact match.
    const bool same = std::fabs(again->fval - fit->fval) <= 1e-9 * std::fmax(1.0, std::fabs(fit->fval));
    if (again->converged || same) {
      // Agreement alone marks the point converged, even if neither fit reported it; the lower of
      // the two values is kept.
      const bool take_again = again->fval <= fit->fval;
      inference::OptimizationResult& best = take_again ? *again : *fit;
      return BracketPoint{mu, best.fval, std::move(best.parameters), true};
    }
  }
  return BracketPoint{mu, fit->fval, std::move(fit->parameters), fit->converged};
}

// Walks outwards until the profile reaches the target, moving the caller's inner point along, so
// that on return inner is the last point below it. The stride doubles each round: from 1, a given
// origin is tried at offsets 1, 2, 4, while without one the offsets add up to 1, 3, 7 because
// inner itself moves. An empty optional means 40 rounds were not enough.
CoreResult<std::optional<BracketPoint>> expand_bracket(inference::ObjectiveFunction& objective,
                                                       std::span<const inference::Bound> bounds,
                                                       const inference::OptimizerConfig& config, BracketPoint& inner,
                                                       std::optional<double> origin, double direction, double stride,
                                                       double step, double target) {
  for (int round = 0; round < 40; ++round) {
    const double trial = clamp_to(origin.value_or(inner.mu) + direction * stride, bounds[0].first, bounds[0].second);
    auto point = profiled_point(objective, bounds, inner.params, trial, config);
    if (!point) return core::fail(point.error());
    // Once the clamp holds the trial at a bound, it coincides with inner and ends the search, so
    // the returned point may still lie below the target; its value tells the two cases apart.
    if (point->value >= target || std::fabs(trial - inner.mu) < kNoWidth * step)
      return std::optional<BracketPoint>(std::move(*point));
    inner = std::move(*point);
    stride *= 2.0;
  }
  return std::optional<BracketPoint>{};
}

// Narrows a bracket whose inner end lies below the target and whose outer end reaches it,
// refitting the nuisance parameters at every trial mu.
CoreResult<ProfileEnd> refine_profile_endpoint(inference::ObjectiveFunction& objective,
                                               std::span<const inference::Bound> bounds,
                                               const inference::OptimizerConfig& config, BracketPoint inner,
                                               BracketPoint outer, double fval, double target, double step,
                                               double max_eoe) {
  const double root_rise = std::sqrt(max_of(target - fval, 0.0));
  for (int round = 0; round < 80; ++round) {
    const double width = std::fabs(outer.mu - inner.mu);
    const double mid = (inner.mu + outer.mu) / 2.0;
    double g = inner.mu;
    if (std::isfinite(width) && width >= kNoWidth * step) {
      // Linear in the signed root of the rise above the minimum, which is
      // linear in mu for a parabolic profile.
      const double a = std::sqrt(max_of(inner.value - fval, 0.0));
      const double b = std::sqrt(max_of(outer.value - fval, 0.0));
      if (!std::isfinite(b - a) || std::fabs(b - a) < 1e-12) {
        g = mid;
      } else {
        // With rises of 0.25 and 2.25 at the ends and a target rise of 1, the roots are 0.5, 1.5
        // and 1, so f is 0.5. The clamp keeps each trial at least a twentieth of the width from
        // both ends, so the bracket always shrinks.
        const double f = std::clamp((root_rise - a) / (b - a), 0.05, 0.95);
        g = inner.mu + (outer.mu - inner.mu) * f;
        if (!std::isfinite(g)) g = mid;
      }
    }
    const std::vector<double> start = interpolated_warm_start(g, inner, outer, step, max_eoe);
    auto point = profiled_point(objective, bounds, start, g, config);
    if (!point) return core::fail(point.error());
    // The width is the one before this trial, so the reported end is a mu that was itself fitted,
    // with that fit's convergence.
    if (width < kSettledWidth * step || std::fabs(point->value - target) < 1e-7) {
      return ProfileEnd{g, point->converged};
    }
    // Replacing the end on the same side of the target keeps the crossing bracketed.
    if (point->value < target) {
      inner = std::move(*point);
    } else {
      outer = std::move(*point);
    }
  }
  // Out of rounds: the midpoint was not fitted, so it counts as converged only if both ends were.
  return ProfileEnd{(inner.mu + outer.mu) / 2.0, inner.converged && outer.converged};
}

}  // namespace qx::combination
