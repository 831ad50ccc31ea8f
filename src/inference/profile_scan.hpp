// The profile-likelihood scan of any likelihood model in its parameter of
// interest: the free minimum, then one conditional minimum per mu of a grid,
// in grid order, each giving the clipped statistic q_mu
// (inference/test_statistics.hpp) against the free one. A conditional
// minimum below the free one (at a mu the free fit may take) shows that the
// free fit stopped in a worse minimum; it is searched again from there and
// the statistics are measured against the lower of the two. How a conditional
// minimum is searched for (once, or tried again from the free fit) is the
// caller's choice; the loop, the statistic and the result are shared.
//
// On a likelihood with joints (kinks, or smooth joints with a side each)
// the held fits can have a branch on each side of one, and neighbouring
// points of a grid may end on different branches. The neighbours' minima
// on another branch are then tried as further starts of every point,
// keeping the lower, and the sweep is repeated until no point improves
// (improve_from_neighbours).
//
// Thread safety: the model is only read; the held fits of a binned model's
// grid run on the process-wide pool when called outside a parallel section.
#pragma once

#include <algorithm>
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
#include "inference/test_statistics.hpp"
#include "core/progress.hpp"

namespace qx::inference {

struct ProfileScanPoint {
  double mu = 0.0;
  double q_mu = 0.0;  // never negative
  double nll_mu = 0.0;
  bool converged = false;
  std::uint64_t n_iter = 0;
  // 2 (nll_mu - nll_hat) on both sides of mu_hat, not clipped: the profile
  // curve itself.
  double twice_delta_nll = 0.0;
  // The upper-limit statistic q-tilde of the CLs tests (test_statistics.hpp)
  // where the scan computes it (the binned scan); NaN otherwise.
  double q_mu_tilde = std::numeric_limits<double>::quiet_NaN();
};

struct ProfileScanResult {
  std::vector<ProfileScanPoint> points;  // grid order
  std::size_t poi_index = 0;
  double mu_hat = 0.0;  // NaN when the free fit has no such coordinate
  double nll_hat = 0.0;
  bool converged_hat = false;
  std::vector<double> theta_hat;  // the free fit's point
  // The factor q_mu is 2 (nll_mu - nll_hat) times, clipped: 1 for a
  // likelihood whose curvature is its information; for one of weighted
  // events, the POI's inverse-Hessian variance over its sandwich variance
  // at the free fit (NaN where that cannot be formed).
  double q_scale = 1.0;
};

// Whether two points lie on other branches of the joints `sites`: some
// joint's parameter lies above it in one and below it in the other. Points
// on the same sides of every joint are taken to share their branch.
inline bool other_branch(std::span<const double> a, std::span<const double> b, std::span<const KinkSite> sites) {
  for (const KinkSite& site : sites) {
    if (site.index >= a.size() || site.index >= b.size()) continue;
    const double da = a[site.index] - site.at;
    const double db = b[site.index] - site.at;
    if ((da > 0.0 && db < 0.0) || (da < 0.0 && db > 0.0)) return true;
  }
  return false;
}

// Sweeps over a grid's held minima `fits` (one per entry of `mu_values`, the
// POI at index `poi`) on the joints `sites`: each point is searched again
// from the minimum of each neighbour found new in the previous sweep (all in
// the first) that lies on another branch (other_branch), with the POI entry
// set to the point's own mu, by `refit(start, k)`
// (CoreResult<OptimizationResult>); a clearly lower minimum (clearly_lower)
// replaces the point's. Repeated until a sweep improves no point, at most
// kMaxNeighbourSweeps times. A refit that fails is dropped.
inline constexpr int kMaxNeighbourSweeps = 8;

template <class Refit>
void improve_from_neighbours(std::vector<OptimizationResult>& fits, std::span<const double> mu_values,
                             std::size_t poi, double tol, std::span<const KinkSite> sites, Refit&& refit) {
  const std::size_t n = std::min(fits.size(), mu_values.size());
  std::vector<unsigned char> fresh(n, 1);
  for (int sweep = 0; sweep < kMaxNeighbourSweeps; ++sweep) {
    std::vector<unsigned char> improved(n, 0);
    bool any = false;
    for (std::size_t k = 0; k < n; ++k) {
      for (const std::size_t j : {k - 1, k + 1}) {
        if (j >= n || !fresh[j] || !other_branch(fits[j].parameters, fits[k].parameters, sites)) continue;
        const std::vector<double> start = with_entry(fits[j].parameters, poi, mu_values[k]);
        if (start.empty()) continue;
        auto again = refit(std::span<const double>(start), k);
        if (!again || !clearly_lower(*again, fits[k], tol)) continue;
        fits[k] = std::move(*again);
        improved[k] = 1;
        any = true;
      }
    }
    if (!any) break;
    fresh = std::move(improved);
  }
}

// The joints a model declares, its held fits could branch at (none when it
// declares none).
template <class M>
std::vector<KinkSite> declared_joints(const M& model) {
  auto sites = detail::declared_kinks(model);
  return sites ? std::move(*sites) : std::vector<KinkSite>{};
}

// The scan over `mu_values` with the POI at index `poi`. The free minimum is
// searched from the model's initial values; `conditional(free_fit, mu)`
// returns the minimum (CoreResult<OptimizationResult>) with the POI held at
// mu; a `conditional(free_fit, mu, warm)` also takes the converged minimum
// of the point before (empty at the first) and runs the grid in order. Fails with the error of the first search that fails; a search that does
// not converge is a point like any other, marked by its `converged`.
//
// `refit(start, mu)`, when given (not std::nullopt), searches the held
// minimum at mu from `start`; on a model that declares joints the neighbours'
// minima on other branches are then tried as further starts
// (improve_from_neighbours).
template <LikelihoodModel M, class Conditional, class Refit = std::nullopt_t>
CoreResult<ProfileScanResult> profile_scan_over(const OptimizerConfig& config, const M& model, std::size_t poi,
                                                std::span<const double> mu_values, Conditional&& conditional,
                                                Refit refit = std::nullopt) {
  auto free_fit = fit_minimum(config, model);
  if (!free_fit) return core::fail(free_fit.error());
  const OptimizationResult& free = *free_fit;
  ProfileScanResult r;
  r.poi_index = poi;
  r.mu_hat = poi < free.parameters.size() ? free.parameters[poi] : std::numeric_limits<double>::quiet_NaN();
  r.nll_hat = free.fval;
  r.converged_hat = free.converged;
  r.theta_hat = free.parameters;
  r.points.reserve(mu_values.size());
  // The lowest conditional minimum whose mu the free fit may take: a free
  // fit above it has stopped in a worse minimum.
  std::vector<double> lowest_point;
  double lowest = r.nll_hat;
  const std::vector<Bound> bounds = model.parameter_bounds();
  // The held fits are independent of each other: those of a binned model
  // (whose evaluations run on the calling thread alone, so that a fit on a
  // worker is the fit on the main thread) go on the pool by the collection
  // rule of core/parallel_join.hpp; the first failing mu's error, as in order.
  std::vector<OptimizationResult> fits;
  if constexpr (std::is_invocable_v<Conditional&, const OptimizationResult&, double, std::span<const double>>) {
    // A conditional search that takes a warm start: in grid order, each from
    // the converged minimum of the point before it.
    fits.reserve(mu_values.size());
    std::vector<double> warm;
    for (double mu : mu_values) {
      CoreResult<OptimizationResult> fixed = conditional(free, mu, std::span<const double>(warm));
      if (!fixed) return core::fail(fixed.error());
      if (fixed->converged) warm = fixed->parameters;
      fits.push_back(std::move(*fixed));
      core::progress::step(core::progress::Unit::scan_point);
    }
  } else if constexpr (BinnedModel<M>) {
    auto all = core::try_collect<OptimizationResult>(mu_values.size(), [&](std::size_t k) {
      auto fixed = conditional(free, mu_values[k]);
      core::progress::step(core::progress::Unit::scan_point);
      return fixed;
    });
    if (!all) return core::fail(all.error());
    fits = std::move(*all);
  } else {
    fits.reserve(mu_values.size());
    for (double mu : mu_values) {
      CoreResult<OptimizationResult> fixed = conditional(free, mu);
      if (!fixed) return core::fail(fixed.error());
      fits.push_back(std::move(*fixed));
      core::progress::step(core::progress::Unit::scan_point);
    }
  }
  if constexpr (!std::is_same_v<Refit, std::nullopt_t>) {
    const std::vector<KinkSite> sites = declared_joints(model);
    if (!sites.empty()) {
      improve_from_neighbours(fits, mu_values, poi, config.tol, sites,
                              [&](std::span<const double> start, std::size_t k) { return refit(start, mu_values[k]); });
    }
  }
  for (std::size_t k = 0; k < fits.size(); ++k) {
    const double mu = mu_values[k];
    const OptimizationResult* fixed = &fits[k];
    ProfileScanPoint p;
    p.mu = mu;
    p.nll_mu = fixed->fval;
    p.converged = fixed->converged;
    p.n_iter = fixed->n_iter;
    r.points.push_back(p);
    const bool feasible = poi < bounds.size() && bounds[poi].first <= mu && mu <= bounds[poi].second;
    if (feasible && fixed->converged && fixed->fval < lowest - std::max(config.tol, 1e-12 * std::fabs(lowest))) {
      lowest = fixed->fval;
      lowest_point = fixed->parameters;
    }
  }
  // A free fit that ends with the POI on one of its bounds is the held fit
  // at that bound, which a held search may find lower (from the same start
  // it can end on another side of a kink): searched as the grid's points
  // are when the grid does not hold the bound, so that the reference is the
  // same whatever grid was asked for.
  if (poi < bounds.size() && !std::isnan(r.mu_hat) &&
      (r.mu_hat == bounds[poi].first || r.mu_hat == bounds[poi].second) &&
      std::find(mu_values.begin(), mu_values.end(), r.mu_hat) == mu_values.end()) {
    CoreResult<OptimizationResult> at_bound = [&] {
      if constexpr (std::is_invocable_v<Conditional&, const OptimizationResult&, double, std::span<const double>>) {
        return conditional(free, r.mu_hat, std::span<const double>());
      } else {
        return conditional(free, r.mu_hat);
      }
    }();
    if (!at_bound) return core::fail(at_bound.error());
    if (at_bound->converged && at_bound->fval < lowest - std::max(config.tol, 1e-12 * std::fabs(lowest))) {
      lowest = at_bound->fval;
      lowest_point = std::move(at_bound->parameters);
    }
  }
  // Searched again from that point, the free fit reaches at least as low; the
  // statistics are then measured against it, so none is clipped at 0 only
  // because the reference minimum was the worse one.
  if (!lowest_point.empty()) {
    auto again = fit_minimum_from(config, model, lowest_point);
    if (again && again->converged && again->fval < r.nll_hat) {
      r.nll_hat = again->fval;
      r.mu_hat = poi < again->parameters.size() ? again->parameters[poi] : r.mu_hat;
      r.converged_hat = true;
      r.theta_hat = std::move(again->parameters);
    }
  }
  for (ProfileScanPoint& p : r.points) {
    p.q_mu = q_mu(p.nll_mu, r.nll_hat, r.mu_hat, p.mu);
    p.twice_delta_nll = 2.0 * (p.nll_mu - r.nll_hat);
  }
  return r;
}

}  // namespace qx::inference
