// The sweep of the joints after a quasi-Newton search: the search again from
// beyond each joint where the objective falls there, or from either side of
// a kink that a parameter ended on, the lowest minimum kept.
#include <algorithm>
#include <cmath>
#include <optional>

#include "inference/optimize/joint_search.hpp"
#include "inference/optimize/optimizer_internal.hpp"

namespace qx::inference::detail {

namespace {

// Sweeps of the joints after a search: a quasi-Newton search that ends on
// one side of a joint has found a minimum of that side at best, and the
// other side can hold a lower one that no step of its own reaches (the
// parameters that go with the other side move too, so no single point
// beyond the joint need be lower). For each declared joint at which the
// objective falls beyond the joint along its parameter, the search runs
// again from the current best point with that parameter set to the lowest
// point of the look, for kBeyondIterations first and whole from a point
// found below the best. A parameter that ends on its joint, where the
// look finds no fall, may still have a minimum close to the kink on a side
// along which the objective falls at first order while the gradient taken
// on the kink is the other side's (where a gradient method stops;
// detail::first_order_sides_at_kink): the search runs again from
// kOffJointStart on each such side, once per sweep's start point, for a few
// iterations first. A side that rises at first order holds no minimum next
// to the kink, and one beyond it is what the look finds; neither it nor a
// smooth minimum on the joint (Asimov data at the nominal point) is searched
// again. A lower minimum replaces the best, and the sweep is repeated from it
// until a sweep finds none (at most kMaxJointSweeps). Every search of the sweep starts
// near a minimum found before: the kinks its parameters sit on are held from
// its first step, and the variables' curvature is measured again only along
// the coordinates moved (SweepAids), so that a search costs its steps rather
// than a rediscovery of the kinks and a gradient per parameter.
// An objective without joints costs nothing here; one whose joints all rise
// beyond them costs the looks (values_along) alone.
constexpr int kMaxJointSweeps = 8;
constexpr double kOffJointStart = 0.5;
constexpr std::uint64_t kTrialIterations = 10;
// A search from beyond a joint where the objective falls there runs this
// many iterations first (no more than the run takes before it measures its
// curvature), and on to the end only from a point below the best: most such
// far sides hold a minimum above the best, which a whole search would only
// confirm at the cost of its steps.
constexpr std::uint64_t kBeyondIterations = 30;

// The search from `start` confined to the side of `site` that start lies on,
// so that its first steps cannot take it back across the joint; a minimum on
// the joint itself below `best_fval` is searched on from there without the
// confinement. The counts of both searches add up.
CoreResult<OptimizationResult> search_one_side(const OptimizerConfig& config, ObjectiveFunction& objective,
                                               const std::vector<double>& start, std::span<const Bound> bounds,
                                               const KinkSite& site, double best_fval, SearchPath& path,
                                               SweepAids& aids) {
  std::vector<Bound> side(bounds.begin(), bounds.end());
  Bound& piece = side[site.index];
  (start[site.index] < site.at ? piece.second : piece.first) = site.at;
  auto found = path(config, objective, start, std::span<const Bound>(side), &aids);
  if (!found || found->parameters[site.index] != site.at) return found;
  // Back on the joint and no lower than the best: the far side holds no
  // minimum of its own there, and the search on from the joint would descend
  // into the side the best lies on.
  if (!(found->fval < best_fval)) return found;
  auto on = path(config, objective, found->parameters, bounds, &aids);
  if (!on) return on;
  on->n_iter += found->n_iter;
  on->n_fev += found->n_fev;
  on->n_gev += found->n_gev;
  return on;
}

}  // namespace

namespace {

// The end of a search without the sweep, taken as the first search of the
// sweep (OptimizerConfig::sweep_only).
CoreResult<OptimizationResult> minimum_at(ObjectiveFunction& objective, const std::vector<double>& x0,
                                          bool converged) {
  auto f = objective.value(x0);
  if (!f) return core::fail(f.error());
  OptimizationResult r;
  r.parameters = x0;
  r.fval = r.initial_fval = *f;
  r.converged = converged;
  r.n_fev = 1;
  r.message = converged ? "Solver converged" : "Stopped without convergence";
  r.edm = kNaN;
  return r;
}

// Whether x (value f) is one of the first `count` points of the record,
// which earlier sweeps passed through: on the same side of every joint of `sites` (or on it alike) and
// at the same value to the rounding the sweep allows a lower minimum. The
// index of that sweep's minimum in the record's outcomes.
std::optional<std::size_t> passed_before(const SweepRecord& record, std::size_t count, std::span<const double> x,
                                         double f, bool converged, std::span<const KinkSite> sites,
                                         double cost_tol) {
  if (!std::isfinite(f)) return std::nullopt;
  for (std::size_t k = 0; k < count && k < record.passed.size(); ++k) {
    const SweepRecord::Passed& p = record.passed[k];
    if (p.x.size() != x.size() || p.outcome >= record.outcomes.size()) continue;
    // A sweep that ended without convergence does not stand for one from a
    // converged point: the sweep keeps a converged minimum over it.
    if (converged && !record.outcomes[p.outcome].converged) continue;
    const double slack = std::max(cost_tol, 1e-12 * std::max(std::fabs(f), std::fabs(p.f)));
    if (!(std::fabs(p.f - f) <= slack)) continue;
    bool same = true;
    for (const KinkSite& site : sites) {
      if (site.index >= x.size()) continue;
      const double da = x[site.index] - site.at;
      const double db = p.x[site.index] - site.at;
      if ((da > 0.0) != (db > 0.0) || (da < 0.0) != (db < 0.0)) {
        same = false;
        break;
      }
    }
    if (same) return p.outcome;
  }
  return std::nullopt;
}

}  // namespace

CoreResult<OptimizationResult> search_across_joints(const OptimizerConfig& config, ObjectiveFunction& objective,
                                                    const std::vector<double>& x0, std::span<const Bound> bounds,
                                                    SearchPath& path) {
  auto first = config.sweep_only && config.sweep_joints ? minimum_at(objective, x0, config.start_converged)
                                                        : path(config, objective, x0, bounds, nullptr);
  if (!first || !config.sweep_joints) return first;
  const auto sites = objective.kinks();
  if (!sites || sites->empty()) return first;
  OptimizationResult best = std::move(*first);
  const double cost_tol = std::max(0.1 * config.tol, 1e-12);
  SweepRecord* record = config.sweep_record;
  // This sweep's points in the record (from own_from on), whose outcome is
  // set at its end; `joined`: the outcome of an earlier sweep it reached.
  const std::size_t own_from = record ? record->passed.size() : 0;
  std::optional<std::size_t> joined;
  const auto reached = [&]() {
    if (!record) return;
    joined = passed_before(*record, own_from, best.parameters, best.fval, best.converged, *sites, cost_tol);
    if (!joined) record->passed.push_back({best.parameters, best.fval, 0});
  };
  reached();
  SweepAids aids;
  // The joints whose far side was searched from the best point since it
  // last moved (SweepRecord::searched_beyond).
  std::vector<std::size_t> searched_beyond;
  for (int sweep = 0; sweep < kMaxJointSweeps && !joined; ++sweep) {
    bool improved = false;
    for (const KinkSite& site : *sites) {
      const std::size_t i = site.index;
      if (i >= bounds.size() || !std::isfinite(best.fval)) continue;
      std::vector<double> starts;
      bool trial = false;
      bool far_side = false;
      std::uint64_t trial_iterations = kTrialIterations;
      if (const auto beyond = detail::look_beyond_joint(objective, best.parameters, site, bounds[i], cost_tol)) {
        starts.push_back(beyond->at);
        trial = true;
        far_side = best.parameters[i] != site.at;
        trial_iterations = kBeyondIterations;
      } else if (best.parameters[i] == site.at) {
        trial = true;
        const detail::KinkSides sides = detail::first_order_sides_at_kink(objective, best.parameters, site, bounds[i]);
        if (sides.below) starts.push_back(std::max(site.at - kOffJointStart, bounds[i].first));
        if (sides.above) starts.push_back(std::min(site.at + kOffJointStart, bounds[i].second));
      }
      const std::vector<double> from = best.parameters;
      bool searched = false;
      for (const double at : starts) {
        std::vector<double> start = from;
        start[i] = at;
        // The side is first searched for kTrialIterations only without a
        // fall seen, kBeyondIterations with one (both before the run
        // measures its curvature), and on to the end only from a point below
        // the best.
        OptimizerConfig first_config = config;
        if (trial) first_config.max_iter = std::min<std::uint64_t>(config.max_iter, trial_iterations);
        auto again = search_one_side(first_config, objective, start, bounds, site, best.fval, path, aids);
        if (!again) continue;
        if (trial) {
          const double slack = std::max(cost_tol, 1e-12 * std::fabs(best.fval));
          if (!(again->fval < best.fval - slack)) {
            best.n_iter += again->n_iter;
            best.n_fev += again->n_fev;
            best.n_gev += again->n_gev;
            searched = true;
            continue;
          }
          auto rest = path(config, objective, again->parameters, bounds, &aids);
          if (!rest) continue;
          rest->n_iter += again->n_iter;
          rest->n_fev += again->n_fev;
          rest->n_gev += again->n_gev;
          again = std::move(rest);
        }
        best.n_iter += again->n_iter;
        best.n_fev += again->n_fev;
        best.n_gev += again->n_gev;
        const double slack = std::max(cost_tol, 1e-12 * std::fabs(best.fval));
        // Searched without a lower point found (a lower one not taken, for
        // want of convergence, does not count).
        if (!(again->fval < best.fval - slack)) searched = true;
        if (!(again->fval < best.fval - slack && (again->converged || !best.converged))) continue;
        again->n_iter = best.n_iter;
        again->n_fev = best.n_fev;
        again->n_gev = best.n_gev;
        again->initial_fval = best.initial_fval;
        best = std::move(*again);
        improved = true;
        searched_beyond.clear();
        // The searches from here on start near the new best point.
        aids.scales.at.clear();
        reached();
        if (joined) break;
      }
      if (joined) break;
      // A far side searched from the best point, which stays where it was,
      // and found no lower.
      if (far_side && searched && best.parameters == from) searched_beyond.push_back(i);
    }
    if (!improved) break;
  }
  if (!record) return best;
  // An earlier sweep's minimum above this one's point (to rounding) is not
  // taken.
  if (joined && !(record->outcomes[*joined].fval <= best.fval)) joined.reset();
  if (joined) {
    // The earlier sweep's minimum, with this search's counts.
    OptimizationResult out = record->outcomes[*joined];
    out.n_iter = best.n_iter;
    out.n_fev = best.n_fev;
    out.n_gev = best.n_gev;
    out.initial_fval = best.initial_fval;
    best = std::move(out);
  }
  const std::size_t outcome = joined ? *joined : record->outcomes.size();
  if (!joined) {
    record->outcomes.push_back(best);
    std::sort(searched_beyond.begin(), searched_beyond.end());
    searched_beyond.erase(std::unique(searched_beyond.begin(), searched_beyond.end()), searched_beyond.end());
    record->searched_beyond.resize(record->outcomes.size());
    record->searched_beyond.back() = std::move(searched_beyond);
  }
  for (std::size_t k = own_from; k < record->passed.size(); ++k) record->passed[k].outcome = outcome;
  return best;
}

}  // namespace qx::inference::detail
