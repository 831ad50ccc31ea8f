// The held fit of the binned tests and scans: the minimum with the parameter
// of interest held at mu, searched from every start the command already has,
// the lowest kept, so that one mu gives one minimum whatever the command and
// the grid it sits in.
//
// On a likelihood with joints (kinks, or smooth joints with a side each) a
// held fit can have a minimum on each side of a joint, and which one a search
// reaches depends on its start and on the path its steps take. The starts:
//   - the free fit's best point with the POI set to mu, searched first. The
//     free fit's point lies in the basin the data prefer; a search from it
//     can still step across a kink into a worse minimum on the far side, so
//     where it ends on another side of a kink than it started, it is
//     searched again confined to the start's side of every kink the start
//     does not sit on, and then free from that minimum;
//   - the model's initial values, where the search from the free fit's point
//     did not land where it should (did not converge, or ended on another
//     side of a joint than it started: lands_from_free), and where there is
//     no free point. The rule depends on the model, mu and the free fit
//     alone, so a test within a scan or a limit search makes the searches a
//     lone test makes and reaches at least what the lone test reaches;
//   - the minima of neighbouring mu the same command has computed (a scan's
//     warm start among them), where they lie on another branch than the
//     minimum so far (other_branch);
// and then the far sides of the joints the minimum ended close to
// (detail::search_beyond_near_kinks). A start replaces the minimum so far
// only when it is clearly lower (clearly_lower). Each search from a start
// runs first without the sweep of the joints; where it converges at one
// point with an earlier start's (same sides of every joint, same NLL to
// rounding), that start's minimum stands for it and its sweep is not run
// again (detail::held_search_from).
//
// Thread safety: the model is only read; the two first searches run side by
// side on the process-wide pool when called outside a parallel section.
#pragma once

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <type_traits>
#include <vector>

#include "inference/binned_model.hpp"
#include "inference/fit_attempts.hpp"
#include "inference/likelihood_model.hpp"
#include "inference/optimize/lbfgs.hpp"
#include "inference/profile_scan.hpp"

namespace qx::inference {

namespace detail {

// Whether two minima are one point to the sweep of the joints: on the same
// side of every joint of `sites` (or on it alike) and at the same NLL to the
// rounding clearly_lower allows.
inline bool same_minimum(const OptimizationResult& a, const OptimizationResult& b, std::span<const KinkSite> sites,
                         double tol) {
  if (a.parameters.size() != b.parameters.size() || !std::isfinite(a.fval) || !std::isfinite(b.fval)) return false;
  const double slack = std::max(tol > 0.0 ? tol : 0.0, 1e-12 * std::max(std::fabs(a.fval), std::fabs(b.fval)));
  if (!(std::fabs(a.fval - b.fval) <= slack)) return false;
  for (const KinkSite& site : sites) {
    if (site.index >= a.parameters.size()) continue;
    const double da = a.parameters[site.index] - site.at;
    const double db = b.parameters[site.index] - site.at;
    if ((da > 0.0) != (db > 0.0) || (da < 0.0) != (db < 0.0)) return false;
  }
  return true;
}

// Whether the search of a held fit from the free fit's point with the POI
// moved (`from_free`) landed where it should, so that a search from the
// model's initial values is not needed as well: it converged, on the same
// side of every joint of `sites` as it started (a search that crossed a
// joint on its way may have left the data's basin).
inline bool lands_from_free(const CoreResult<OptimizationResult>& search, std::span<const double> from_free,
                            std::span<const KinkSite> sites) {
  if (!search || !search->converged || !std::isfinite(search->fval)) return false;
  return !other_branch(search->parameters, from_free, sites);
}

// The searches of one held fit: each end a search reached before the sweep
// of the joints, with the minimum its sweep then found.
struct SweptEnds {
  std::vector<std::pair<OptimizationResult, OptimizationResult>> ends;
  // The points the sweeps passed through (OptimizerConfig::sweep_record).
  SweepRecord record;
};

// The sweep of the joints (OptimizerConfig::sweep_only) from `end`, the end
// of a search of `held` without it: together the search as
// fit_minimum_from runs it, whose counts the result carries. The minimum the
// sweep moved to where it is lower, else `end` itself.
template <BinnedModel M>
CoreResult<OptimizationResult> sweep_from_end(const OptimizerConfig& config, const M& held,
                                              const OptimizationResult& end, SweepRecord* record = nullptr) {
  // No free parameter, or one within finite bounds: the search evaluated
  // the point, or was a golden-section search that looked across the joint
  // itself.
  const std::vector<Bound> bounds = held.parameter_bounds();
  std::size_t free = 0;
  bool finite = true;
  for (const Bound& b : bounds) {
    if (!(b.first < b.second)) continue;
    ++free;
    finite = std::isfinite(b.first) && std::isfinite(b.second);
  }
  if (free == 0 || (free == 1 && finite)) return end;
  OptimizerConfig sweep = config;
  sweep.sweep_only = true;
  sweep.start_converged = end.converged;
  sweep.sweep_record = record;
  auto swept = fit_minimum_from(sweep, held, end.parameters);
  if (!swept) return swept;
  const bool moved = swept->parameters != end.parameters && swept->fval < end.fval;
  OptimizationResult out = moved ? std::move(*swept) : end;
  out.n_iter = end.n_iter + swept->n_iter;
  out.n_fev = end.n_fev + swept->n_fev;
  out.n_gev = end.n_gev + swept->n_gev;
  return out;
}

// The search of `held` from `start` as fit_minimum_from runs it, in two
// steps: without the sweep of the joints, then the sweep from its end. Where
// that end is one point (same_minimum) with an end an earlier search of the
// same held fit reached, its sweep would repeat that one: the earlier
// search's minimum is returned. Only converged ends are taken as one point.
template <BinnedModel M>
CoreResult<OptimizationResult> held_search_from(const OptimizerConfig& config, const M& held,
                                                std::span<const double> start, std::span<const KinkSite> sites,
                                                SweptEnds& seen) {
  if (sites.empty() || !config.sweep_joints) return fit_minimum_from(config, held, start);
  OptimizerConfig unswept = config;
  unswept.sweep_joints = false;
  auto end = fit_minimum_from(unswept, held, start);
  if (!end) return end;
  if (end->converged) {
    for (const auto& [earlier, minimum] : seen.ends) {
      if (same_minimum(*end, earlier, sites, config.tol)) return minimum;
    }
  }
  auto swept = sweep_from_end(config, held, *end, &seen.record);
  if (swept && end->converged) seen.ends.emplace_back(std::move(*end), *swept);
  return swept;
}

// The objective of a held fit's searches: the model's, whose kinks() are the
// joints the held fit took from the model once (a search within other
// bounds has the same joints), so that the many short searches beyond the
// joints neither copy the model nor take its joints again.
template <BinnedModel M>
class HeldObjective final : public ObjectiveFunction {
 public:
  HeldObjective(const M& held, std::span<const KinkSite> sites)
      : inner_(held, kFusedObjective<M>), sites_(sites.begin(), sites.end()) {}
  CoreResult<double> value(std::span<const double> x) override { return inner_.value(x); }
  CoreResult<std::vector<double>> gradient(std::span<const double> x) override { return inner_.gradient(x); }
  CoreResult<void> gradient_into(std::span<const double> x, std::vector<double>& out) override {
    return inner_.gradient_into(x, out);
  }
  CoreResult<double> value_and_gradient(std::span<const double> x, std::vector<double>& out) override {
    return inner_.value_and_gradient(x, out);
  }
  std::optional<std::vector<KinkSite>> kinks() const override { return sites_; }
  CoreResult<void> values_along(std::span<const double> x, std::size_t index, std::span<const double> to,
                                std::span<double> out) override {
    return inner_.values_along(x, index, to, out);
  }

 private:
  ModelObjective<M> inner_;
  std::vector<KinkSite> sites_;
};

// The search of `held` from `start` within `bounds` (the held model's with
// one side of some joints cut off), on HeldObjective: as fit_minimum_from
// runs it on a copy of the model with those bounds.
template <BinnedModel M>
CoreResult<OptimizationResult> search_within(const OptimizerConfig& config, const M& held,
                                             std::span<const double> start, std::span<const Bound> bounds,
                                             std::span<const KinkSite> sites) {
  HeldObjective<M> objective(held, sites);
  if constexpr (kScaledSearch<M>) return minimize_at_spreads(config, objective, start, bounds);
  return minimize_bounded(search_config<M>(config), objective, start, bounds);
}

// How close to a joint a held minimum's parameter must end for the far side
// to be searched as well (in units of the parameter, whose constraint width
// is 1 for the interpolated modifiers), the step beyond the kink at which
// the fall of the far side is looked for, and the iterations of the short
// search that judges a far side where the look finds no fall.
inline constexpr double kNearKink = 0.5;
inline constexpr double kFarSideStep = 1e-3;
inline constexpr std::uint64_t kFarSideTrialIterations = 5;
// The iterations of the first part of a search of a far side into which the
// objective falls from the kink: as many as a search of the sweep of the
// joints gives a far side it falls into (no more than a run takes before it
// measures its curvature).
inline constexpr std::uint64_t kFarSideFallIterations = 30;
// Sweeps over the kinks at most: a minimum beyond two kinks is reached one
// kink at a time, each sweep from the best minimum of the one before.
inline constexpr int kMaxFarSideSweeps = 4;

// Per parameter of a held model within `bounds`: whether a sweep of the
// joints recorded in `record` ended at `point` (bit for bit) and had
// searched the far side of that parameter's joint from there
// (SweepRecord::searched_beyond). The record's points leave out the fixed
// parameters (those whose bounds meet), as the minimiser's reduction does.
inline std::vector<unsigned char> far_sides_searched_from(const SweepRecord& record, std::span<const double> point,
                                                         std::span<const Bound> bounds) {
  std::vector<unsigned char> out;
  if (point.size() != bounds.size()) return out;
  std::vector<std::size_t> free;
  std::vector<double> reduced;
  for (std::size_t i = 0; i < bounds.size(); ++i) {
    if (bounds[i].second - bounds[i].first == 0.0) continue;
    free.push_back(i);
    reduced.push_back(point[i]);
  }
  for (std::size_t k = 0; k < record.outcomes.size() && k < record.searched_beyond.size(); ++k) {
    const std::vector<double>& p = record.outcomes[k].parameters;
    if (p.size() != reduced.size() || !std::equal(p.begin(), p.end(), reduced.begin(), [](double a, double b) {
          return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
        })) {
      continue;
    }
    if (out.empty()) out.assign(point.size(), 0);
    for (const std::size_t r : record.searched_beyond[k]) {
      if (r < free.size()) out[free[r]] = 1;
    }
  }
  return out;
}

// A trial of a far side (kFarSideTrialIterations from `start`) that ended
// above `below` may still be on its way there: the other parameters follow
// the moved one over more iterations than the trial has. One that fell by
// more than it is still above `below` is run again for twice the trial's
// iterations, and where its second fall, kept up at its rate over the
// iterations left to a fall's, reaches below `below`, for the iterations of a
// fall. `first` becomes the longest run made.
template <BinnedModel M, class Nll>
void extend_far_side_trial(const OptimizerConfig& trial, const OptimizerConfig& fall, const M& held,
                           std::span<const double> start, std::span<const Bound> side,
                           std::span<const KinkSite> sites, double below, Nll& nll, OptimizationResult& first) {
  const auto from = nll.nll(start);
  if (!from || !(*from - first.fval > first.fval - below)) return;
  OptimizerConfig twice = trial;
  twice.max_iter = std::min(fall.max_iter, 2 * trial.max_iter);
  if (twice.max_iter <= trial.max_iter) return;
  auto second = search_within(twice, held, start, side, sites);
  if (!second || !(second->fval < first.fval)) return;
  // The second fall kept up over the iterations left to a fall's: a
  // quasi-Newton run falls faster, not slower, once its memory fills.
  const double per_iteration = (first.fval - second->fval) / static_cast<double>(twice.max_iter - trial.max_iter);
  const double end = second->fval - per_iteration * static_cast<double>(fall.max_iter - twice.max_iter);
  first = std::move(*second);
  if (first.converged || first.fval < below || !(end < below)) return;
  auto longer = search_within(fall, held, start, side, sites);
  if (longer && longer->fval < first.fval) first = std::move(*longer);
}

// The held minimum `fit` of `held` searched again beyond each joint its
// parameters ended close to (kNearKink), but not on (the minimiser's own
// sweep tries both sides of a kink a parameter sits on): kinks and smooth
// two-sided joints alike. A minimum of the far side needs the parameters
// that go with it moved as well, so a look from the minimum along the one
// parameter need not show it: where several parameters with joints pull the
// same way (normalisations of samples that fill the same bins), the far
// side rises along the one parameter and falls once the others follow it;
// an asymmetric polynomial NormSys can hold a minimum on each side of its
// nominal with the profile between them a few thousandths higher. The search runs from the minimum with
// that parameter mirrored across the kink, confined to the far side, so the
// first steps cannot fall back (without the sweep of the joints: it only
// judges whether the far side is lower): for kFarSideFallIterations first
// where the objective falls from the kink into the far side (the other
// parameters as at the minimum), else for kFarSideTrialIterations (longer
// where the trial is still falling towards `fit`: extend_far_side_trial),
// and on to its end only from a point below `fit`; then free, swept whole, where
// the far side is lower. A clearly lower minimum (clearly_lower) replaces `fit`, and the
// kinks are swept again from it while a sweep finds one (at most
// kMaxFarSideSweeps); searches that fail are dropped. A far side that the
// sweep of the joints ending at `fit` already searched from fit's own point
// (SweepRecord::searched_beyond: a search confined there for as many
// iterations as a fall gets here, on to its end from a point below the
// minimum) is not searched again.
template <BinnedModel M>
void search_beyond_near_kinks(const OptimizerConfig& config, const M& held, std::span<const KinkSite> sites,
                              OptimizationResult& fit, SweptEnds& seen) {
  const std::vector<Bound> bounds = held.parameter_bounds();
  std::optional<std::remove_cvref_t<decltype(held.prepare_nll())>> nll;
  OptimizerConfig judge = config;
  judge.sweep_joints = false;
  // Every far side starts at the minimum with one parameter moved: the
  // kinks the others sit on are held from the first step, and the
  // curvature is measured once for all of them (again where the minimum
  // moves).
  detail::ScaleCache scales;
  judge.start_near_minimum = true;
  judge.scale_cache = &scales;
  OptimizerConfig trial = judge;
  trial.max_iter = std::min(config.max_iter, kFarSideTrialIterations);
  OptimizerConfig fall = judge;
  fall.max_iter = std::min(config.max_iter, kFarSideFallIterations);
  for (int sweep = 0; sweep < kMaxFarSideSweeps; ++sweep) {
    bool improved = false;
    std::vector<unsigned char> searched = far_sides_searched_from(seen.record, fit.parameters, bounds);
    for (const KinkSite& site : sites) {
      const std::size_t j = site.index;
      const std::vector<double> base = fit.parameters;
      if (j >= base.size() || j >= bounds.size()) continue;
      if (j < searched.size() && searched[j]) continue;
      const double off = base[j] - site.at;
      if (off == 0.0 || !(std::fabs(off) <= kNearKink)) continue;
      const double step = off < 0.0 ? kFarSideStep : -kFarSideStep;
      if (!(bounds[j].first <= site.at + step && site.at + step <= bounds[j].second)) continue;
      if (!nll) nll.emplace(held.prepare_nll());
      std::vector<double> look = base;
      look[j] = site.at;
      const auto at_kink = nll->nll(look);
      look[j] = site.at + step;
      const auto beyond = nll->nll(look);
      if (!at_kink || !beyond) continue;
      std::vector<Bound> side = bounds;
      Bound& b = side[j];
      (off < 0.0 ? b.first : b.second) = site.at;
      std::vector<double> start = base;
      start[j] = std::clamp(site.at - off, b.first, b.second);
      const bool falls = *beyond < *at_kink;
      auto first = search_within(falls ? fall : trial, held, start, side, sites);
      const double slack = std::max(config.tol, 1e-12 * std::fabs(fit.fval));
      if (first && !falls && !first->converged && !(first->fval < fit.fval - slack)) {
        extend_far_side_trial(trial, fall, held, start, side, sites, fit.fval - slack, *nll, *first);
      }
      if (!first || !(first->fval < fit.fval - slack)) continue;
      // A first part that converged is the search to its end.
      auto confined = first->converged ? std::move(first) : search_within(judge, held, first->parameters, side, sites);
      if (!confined || !clearly_lower(*confined, fit, config.tol)) continue;
      // A converged minimum inside the far side (off the joint the side is
      // cut at) is a minimum of the held fit itself: only the sweep of the
      // joints runs on from it; one on the cut is searched on free.
      const bool inside = confined->converged && confined->parameters[j] != site.at;
      auto free = inside ? sweep_from_end(config, held, *confined, &seen.record)
                         : held_search_from(config, held, confined->parameters, sites, seen);
      if (!free || !clearly_lower(*free, fit, config.tol)) continue;
      fit = std::move(*free);
      scales.at.clear();
      searched = far_sides_searched_from(seen.record, fit.parameters, bounds);
      improved = true;
    }
    if (!improved) break;
  }
}

// A copy of `held` whose parameters with a joint are kept to the side of it
// that `start` lies on (a parameter on its joint, or one whose bounds do not
// reach beyond it, keeps its bounds); none when no bound changes.
template <BinnedModel M>
std::optional<M> confined_to_sides_of(const M& held, std::span<const double> start, std::span<const KinkSite> sites) {
  std::optional<M> side;
  for (const KinkSite& site : sites) {
    const std::size_t j = site.index;
    if (j >= start.size() || j >= held.parameters().size()) continue;
    const Bound b = held.parameters()[j].bounds;
    if (!(b.first < site.at && site.at < b.second) || start[j] == site.at || std::isnan(start[j])) continue;
    if (!side) side.emplace(held);
    Bound& to = side->mutable_parameters()[j].bounds;
    (start[j] > site.at ? to.first : to.second) = site.at;
  }
  return side;
}

// The search of `held` from `start` kept to the start's side of every joint
// (confined_to_sides_of), without the sweep of the joints, and then free from
// its minimum; kept in `fit` when clearly lower.
template <BinnedModel M>
void search_on_sides_of(const OptimizerConfig& config, const M& held, std::span<const double> start,
                        std::span<const KinkSite> sites, std::span<const KinkSite> joints, OptimizationResult& fit,
                        SweptEnds& seen) {
  const std::optional<M> side = confined_to_sides_of(held, start, sites);
  if (!side) return;
  OptimizerConfig judge = config;
  judge.sweep_joints = false;
  // The start is the free fit's minimum with the POI moved: the kinks its
  // parameters sit on are held from the first step, as the searches beyond
  // a held minimum's kinks hold theirs (checked before a minimum is
  // reported, as every hold is), instead of being found again one stall
  // at a time.
  judge.start_near_minimum = true;
  auto confined = fit_minimum_from(judge, *side, start);
  if (!confined || !std::isfinite(confined->fval) || !(confined->fval < fit.fval)) return;
  auto free = held_search_from(config, held, confined->parameters, joints, seen);
  if (free && clearly_lower(*free, fit, config.tol)) fit = std::move(*free);
}

}  // namespace detail

// The kinked sites of `sites` (those that are V-shaped).
inline std::vector<KinkSite> kinks_of(std::span<const KinkSite> sites) {
  std::vector<KinkSite> kinks(sites.begin(), sites.end());
  std::erase_if(kinks, [](const KinkSite& k) { return !k.kinked; });
  return kinks;
}

// The starts of one held fit besides the model's initial values: `warm` is
// the minimum of the nearest mu computed (a scan's previous point; empty:
// none), `free_point` the free fit's best point, `neighbours` minima of
// other mu. Every POI entry is replaced by the held mu; `warm` is searched
// as the first neighbour.
struct HeldStarts {
  std::span<const double> warm;
  std::span<const double> free_point;
  std::vector<std::span<const double>> neighbours;
  // The free fit's own minimum, where its POI already ends at the held mu
  // (detail::search_from_free_point); null: none.
  const OptimizationResult* free_minimum = nullptr;
};

namespace detail {

// Whether the free fit's point `from_free` is the free fit's converged
// minimum `free_minimum` (its POI already at the held value, on a bound):
// then it is a minimum of the held fit too, and a search from it would end
// where it starts, paying only for its measurement of the curvature.
inline bool free_point_is_end(std::span<const double> from_free, const OptimizationResult* free_minimum) {
  return free_minimum != nullptr && free_minimum->converged &&
         std::equal(from_free.begin(), from_free.end(), free_minimum->parameters.begin(),
                    free_minimum->parameters.end());
}

// The search of `held` from the free fit's point; where that point is the
// free minimum's own (free_point_is_end), the minimum stands for the
// search's end, with no evaluation counted.
template <BinnedModel M>
CoreResult<OptimizationResult> search_from_free_point(const OptimizerConfig& config, const M& held,
                                                      std::span<const double> from_free,
                                                      const OptimizationResult* free_minimum) {
  if (!free_point_is_end(from_free, free_minimum)) return fit_minimum_from(config, held, from_free);
  OptimizationResult end = *free_minimum;
  end.n_iter = 0;
  end.n_fev = 0;
  end.n_gev = 0;
  return end;
}

}  // namespace detail

// The minimum of `model` with parameter `poi` held at `mu`, from the starts
// of `starts` as the header describes, the lowest kept. An error of the
// first search is returned; later searches that fail are dropped.
template <BinnedModel M>
CoreResult<OptimizationResult> held_minimum(const OptimizerConfig& config, const M& model, std::size_t poi, double mu,
                                            const HeldStarts& starts) {
  const M held = with_parameter_fixed(model, poi, mu);
  const std::vector<double> init = held.parameter_init();
  const std::vector<double> from_free = with_entry(starts.free_point, poi, mu);
  const std::vector<KinkSite> sites = declared_joints(model);
  const std::vector<KinkSite> kinks = kinks_of(sites);
  CoreResult<OptimizationResult> fit = core::fail(CoreError::validation("no held fit"));
  detail::SweptEnds seen;
  bool free_ended_beyond = false;
  if (from_free.size() != init.size() || std::equal(init.begin(), init.end(), from_free.begin())) {
    fit = detail::held_search_from(config, held, init, sites, seen);
    free_ended_beyond = fit && !from_free.empty() && other_branch(fit->parameters, from_free, kinks);
  } else if (sites.empty()) {
    // The free fit's start first; the initial values as well only where
    // that search did not land where it should (lands_from_free). Ties keep
    // the search from the initial values.
    auto second = detail::search_from_free_point(config, held, from_free, starts.free_minimum);
    if (detail::lands_from_free(second, from_free, sites)) return second;
    auto first = fit_minimum_from(config, held, init);
    fit = first && second && clearly_lower(*second, *first, config.tol) ? std::move(second) : std::move(first);
  } else {
    // The same, each in two steps (detail::held_search_from): the searches
    // without the sweep, then the sweep from each end, once where both ended
    // at one point.
    OptimizerConfig unswept = config;
    unswept.sweep_joints = false;
    CoreResult<OptimizationResult> second =
        detail::search_from_free_point(unswept, held, from_free, starts.free_minimum);
    const bool landed = detail::lands_from_free(second, from_free, sites);
    CoreResult<OptimizationResult> first =
        landed ? CoreResult<OptimizationResult>(core::fail(CoreError::validation("not searched")))
               : fit_minimum_from(unswept, held, init);
    const std::optional<OptimizationResult> first_end = first ? std::optional(*first) : std::nullopt;
    const std::optional<OptimizationResult> second_end = second ? std::optional(*second) : std::nullopt;
    // The sweeps one after the other, the second ending where it reaches a
    // point the first passed through (OptimizerConfig::sweep_record).
    const auto sweep = [&](const std::optional<OptimizationResult>& end, CoreResult<OptimizationResult>& into) {
      if (end) into = detail::sweep_from_end(config, held, *end, &seen.record);
    };
    const bool one_point = first_end && second_end && first_end->converged && second_end->converged &&
                           detail::same_minimum(*first_end, *second_end, sites, config.tol);
    sweep(first_end, first);
    if (one_point) {
      if (first) second = *first;
    } else {
      sweep(second_end, second);
    }
    if (first_end && first && first_end->converged) seen.ends.emplace_back(*first_end, *first);
    if (second_end && second && second_end->converged && !one_point) seen.ends.emplace_back(*second_end, *second);
    free_ended_beyond = !second || other_branch(second->parameters, from_free, kinks);
    if (landed) {
      fit = std::move(second);
    } else {
      fit = first && second && clearly_lower(*second, *first, config.tol) ? std::move(second) : std::move(first);
    }
  }
  if (!fit || sites.empty()) return fit;
  // The free fit's start searched on its own sides of the kinks where its
  // search ended beyond one (a smooth two-sided joint is no wall a step
  // falls across; its other side is searched from the neighbours' minima).
  if (free_ended_beyond) detail::search_on_sides_of(config, held, from_free, kinks, sites, *fit, seen);
  std::vector<std::span<const double>> neighbours;
  if (!starts.warm.empty()) neighbours.push_back(starts.warm);
  neighbours.insert(neighbours.end(), starts.neighbours.begin(), starts.neighbours.end());
  for (std::span<const double> neighbour : neighbours) {
    if (!other_branch(neighbour, fit->parameters, sites)) continue;
    const std::vector<double> start = with_entry(neighbour, poi, mu);
    if (start.size() != held.dim()) continue;
    auto again = detail::held_search_from(config, held, start, sites, seen);
    if (again && clearly_lower(*again, *fit, config.tol)) *fit = std::move(*again);
  }
  detail::search_beyond_near_kinks(config, held, sites, *fit, seen);
  return fit;
}

// A minimum whose parameter of interest ends on one of its bounds is also
// the minimum with it held there, which a search of one dimension fewer may
// find lower (on another side of a kink, say), searched as every held fit
// is from the model's initial values and from the minimum's point (a
// converged minimum stands for the search from its point, which would end
// there): the free search is then run again from the held minimum
// (held_minimum for a binned model, with its searches on the sides of
// kinks) and its result kept when clearly lower (clearly_lower). Otherwise
// `minimum` as it is.
template <LikelihoodModel M>
OptimizationResult lowest_with_poi_at_bound(const OptimizerConfig& config, const M& model, OptimizationResult minimum) {
  const std::optional<std::size_t> poi = model.poi_index();
  std::vector<Bound> bounds = model.parameter_bounds();
  if (!poi || *poi >= bounds.size() || *poi >= minimum.parameters.size()) return minimum;
  const double mu = minimum.parameters[*poi];
  if (bounds[*poi].first == bounds[*poi].second || (mu != bounds[*poi].first && mu != bounds[*poi].second)) {
    return minimum;
  }
  CoreResult<OptimizationResult> held = [&]() -> CoreResult<OptimizationResult> {
    if constexpr (BinnedModel<M>) {
      return held_minimum(config, model, *poi, mu, HeldStarts{{}, minimum.parameters, {}, &minimum});
    } else {
      bounds[*poi] = {mu, mu};
      std::vector<double> init = model.parameter_init();
      if (init.size() != bounds.size()) return core::fail(CoreError::validation("no held fit"));
      init[*poi] = mu;
      // A converged minimum is one of the held fit too: the search from it
      // would end where it starts (detail::search_from_free_point).
      if (minimum.converged) return fit_minimum_within(config, model, init, bounds);
      auto [first, second] = run_both([&] { return fit_minimum_within(config, model, init, bounds); },
                                      [&] { return fit_minimum_within(config, model, minimum.parameters, bounds); });
      return first && second && clearly_lower(*second, *first, config.tol) ? std::move(second) : std::move(first);
    }
  }();
  if (!held || !clearly_lower(*held, minimum, config.tol)) return minimum;
  auto again = fit_minimum_from(config, model, held->parameters);
  if (!again || !clearly_lower(*again, minimum, config.tol)) return minimum;
  again->n_iter += minimum.n_iter + held->n_iter;
  again->n_fev += minimum.n_fev + held->n_fev;
  again->n_gev += minimum.n_gev + held->n_gev;
  return std::move(*again);
}

}  // namespace qx::inference
