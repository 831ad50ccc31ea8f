// Nuisance-parameter ranking: for every constrained nuisance parameter (and
// every ShapeSys gamma), the post-fit impact on the parameter of interest:
// the shift of its best fit when the parameter is held at its best-fit value
// plus and then minus its post-fit uncertainty while everything else is
// fitted again (the convention of pyhf/cabinetry and ROOT-based impacts),
// with its pull and constraint against the prefit centre and width.
// The refits of different parameters run in parallel on the pool. Every fit
// takes the objective `fit` uses (the prepared NLL and its analytic
// gradient).
//
// Results do not depend on the number of workers: every parameter's refits
// are independent and land in its own slot; the list is then sorted on the
// calling thread with a total order.
#pragma once

#include <atomic>
#include <cmath>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "core/log.hpp"
#include "core/parallel.hpp"
#include "core/progress.hpp"
#include "inference/fused_fit.hpp"
#include "inference/mle.hpp"
#include "inference/optimize/lbfgs.hpp"

namespace qx::inference {

struct RankingEntry {
  std::string name;
  double delta_mu_up = 0.0;
  double delta_mu_down = 0.0;
  double pull = 0.0;        // (theta_hat - theta0) / sigma
  double constraint = 0.0;  // sigma_hat / sigma
};

// max(|up|, |down|), a NaN on one side giving the other; NaN when both are.
double ranking_impact(const RankingEntry& e);

// Sorts by impact, larger first; equal impacts by name in byte order; entries
// with a NaN impact last, by name. Stable, and a strict weak order throughout.
void sort_ranking(std::vector<RankingEntry>& entries);

// The values at which a parameter is held for its two impact refits:
// theta_hat + sigma_hat capped at the upper bound and theta_hat - sigma_hat
// floored at the lower bound. A fixed parameter (equal bounds) is held where
// it is fixed, so its impact is zero. Fails, naming the parameter, when the
// uncertainty of a free parameter is not a finite number >= 0.
struct HeldValues {
  double up = 0.0;
  double down = 0.0;
};
CoreResult<HeldValues> postfit_held_values(const std::string& name, double theta_hat, double sigma_hat, Bound bounds);
// The same with an interval of two widths (a parameter on a kink: its
// KinkInterval), theta_hat + sigma_up and theta_hat - sigma_down.
CoreResult<HeldValues> postfit_held_values(const std::string& name, double theta_hat, double sigma_down,
                                           double sigma_up, Bound bounds);

// The start of a refit holding parameter i at v: the best fit with entry i
// replaced and, when the fit has a full covariance with a positive variance
// of i, the other parameters shifted along their regression on i (clamped
// into their bounds).
std::vector<double> ranking_warm_start(const FitResult& fit, std::span<const Bound> bounds, std::size_t i, double v);

// Whether a refit holding a parameter `delta` from its best fit, whose
// post-fit width on that side is `sigma`, lands within the best fit's
// quadratic profile: 2 (nll - nll_hat) no higher than (delta / sigma)^2,
// with the slack a likelihood of few events bends by over one width. A refit
// that does not is searched again from beyond its joints.
bool lands_on_profile(double nll_hat, double nll, double delta, double sigma);

namespace detail {

inline constexpr const char* kMleTarget = "qx_inference::mle";

// The ranked indices: constrained non-POI parameters and ShapeSys gammas,
// ascending, each once.
template <FusedBinnedModel M>
std::vector<std::size_t> ranked_indices(const M& model, std::size_t poi,
                                        const std::unordered_map<std::size_t, double>& gamma_sigmas) {
  std::vector<bool> take(model.dim(), false);
  const auto& params = model.parameters();
  for (std::size_t i = 0; i < params.size(); ++i) {
    if (i != poi && params[i].constraint_sigma) take[i] = true;
  }
  for (const auto& [i, s] : gamma_sigmas) {
    if (i != poi && i < take.size()) take[i] = true;
  }
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < take.size(); ++i) {
    if (take[i]) out.push_back(i);
  }
  return out;
}

}  // namespace detail

template <FusedBinnedModel M>
CoreResult<std::vector<RankingEntry>> rank_from_fit(const OptimizerConfig& config, const M& model,
                                                    const FitResult& fit) {
  using core::CoreError;
  const auto poi_opt = model.poi_index();
  if (!poi_opt) return core::fail(CoreError::validation("No POI defined"));
  const std::size_t poi = *poi_opt;
  const std::size_t n = model.dim();
  if (poi >= n || fit.parameters.size() != n || fit.uncertainties.size() != n) {
    return core::fail(CoreError::validation("ranking: fit has " + std::to_string(fit.parameters.size()) +
                                            " parameters and " + std::to_string(fit.uncertainties.size()) +
                                            " uncertainties, model has " + std::to_string(n)));
  }
  const double mu_hat = fit.parameters[poi];
  const std::vector<Bound> bounds = model.parameter_bounds();
  const std::unordered_map<std::size_t, double> gamma_sigmas = model.shapesys_gamma_sigmas();
  const std::vector<std::size_t> ranked = detail::ranked_indices(model, poi, gamma_sigmas);
  const std::size_t k_total = ranked.size();
  core::log::info(detail::kMleTarget, "Ranking: " + std::to_string(k_total) + " nuisance parameters, 2\u00d7" +
                                          std::to_string(k_total) + " refits");

  // The curvature along each coordinate at the best fit, measured once:
  // every refit starts next to it and measures again only the coordinates
  // it moves (those of the model's own units; a model searched in scaled
  // variables measures its own).
  detail::ScaleCache curvature;
  if constexpr (!kScaledSearch<M>) {
    ModelObjective<M> objective(model, kFusedObjective<M>);
    if (!measure_curvature_cache(objective, fit.parameters, bounds, curvature)) curvature = {};
  }

  core::progress::set_total(core::progress::Unit::refit, k_total);
  std::vector<std::optional<CoreResult<RankingEntry>>> slots(k_total);
  std::atomic<std::uint64_t> completed{0};
  const auto& params = model.parameters();

  core::parallel_for_pieces(k_total, 1, [&](std::size_t begin, std::size_t end) {
    for (std::size_t slot = begin; slot < end; ++slot) {
      const std::size_t i = ranked[slot];
      const auto& p = params[i];
      const double theta0 = p.constraint_center ? *p.constraint_center : p.init;
      double sigma = 0.1;
      if (p.constraint_sigma) {
        sigma = *p.constraint_sigma;
      } else if (auto it = gamma_sigmas.find(i); it != gamma_sigmas.end()) {
        sigma = it->second;
      }
      const double theta_hat = fit.parameters[i];
      // A parameter on a kink is held at the ends of its interval.
      double sigma_down = fit.uncertainties[i], sigma_up = fit.uncertainties[i];
      for (const KinkInterval& k : fit.on_kink) {
        if (k.index != i) continue;
        sigma_down = k.sigma_down;
        sigma_up = k.sigma_up;
      }
      const auto held = postfit_held_values(p.name, theta_hat, sigma_down, sigma_up, bounds[i]);
      if (!held) {
        slots[slot] = core::fail(held.error());
        continue;
      }

      // A parameter held at its best fit leaves the fit where it was: its
      // shift is exactly 0 and needs no refit.
      // One search from the warm start, beside the best fit; the search
      // again from beyond the joints (the rest of a full search) only where
      // it lands above the profile the best fit predicts.
      auto shift = [&](double value) -> CoreResult<double> {
        if (value == theta_hat) return 0.0;
        std::vector<Bound> held_bounds = bounds;
        held_bounds[i] = {value, value};
        const std::vector<double> start = ranking_warm_start(fit, bounds, i, value);
        detail::ScaleCache cache;
        OptimizerConfig once = config;
        if (!curvature.at.empty()) {
          std::vector<std::size_t> kept;
          for (std::size_t j = 0; j < n; ++j) {
            if (held_bounds[j].second - held_bounds[j].first != 0.0) kept.push_back(j);
          }
          cache = detail::kept_scale_cache(curvature, kept);
          once.scale_cache = &cache;
          once.scale_from_start = true;
        }
        once.sweep_joints = false;
        auto r = fit_minimum_within(once, model, start, held_bounds);
        if (!r) return core::fail(r.error());
        const double delta = value - theta_hat;
        const double width = delta > 0.0 ? sigma_up : sigma_down;
        if (config.sweep_joints && !(r->converged && lands_on_profile(fit.nll, r->fval, delta, width))) {
          OptimizerConfig rest = once;
          rest.sweep_joints = true;
          rest.sweep_only = true;
          rest.start_converged = r->converged;
          auto swept = fit_minimum_within(rest, model, r->parameters, held_bounds);
          if (!swept) return core::fail(swept.error());
          r = std::move(swept);
        }
        return r->parameters[poi] - mu_hat;
      };

      auto d_up = shift(held->up);
      if (!d_up) {
        slots[slot] = core::fail(d_up.error());
        continue;
      }
      auto d_down = shift(held->down);
      if (!d_down) {
        slots[slot] = core::fail(d_down.error());
        continue;
      }
      const std::uint64_t k = completed.fetch_add(1) + 1;
      if (k % 10 == 0 || k == k_total) {
        core::log::info(detail::kMleTarget,
                        "Ranking: " + std::to_string(k) + "/" + std::to_string(k_total) + " NPs completed");
      }
      slots[slot] = RankingEntry{p.name, *d_up, *d_down, (theta_hat - theta0) / sigma, fit.uncertainties[i] / sigma};
      core::progress::step(core::progress::Unit::refit);
    }
  });

  std::vector<RankingEntry> entries;
  std::size_t failures = 0;
  for (auto& s : slots) {
    if (*s) {
      entries.push_back(std::move(**s));
    } else {
      core::log::warn(detail::kMleTarget, "Ranking NP refit failed: " + s->error().to_string());
      ++failures;
    }
  }
  if (failures > 0) {
    core::log::warn(detail::kMleTarget, "Ranking: " + std::to_string(failures) +
                                            " NP(s) omitted due to refit failures (see warnings above)");
  }
  sort_ranking(entries);
  return entries;
}

// The nominal fit is `fit`'s own (mle_fit), so that a ranking from a fit
// document and one that fits for itself agree.
template <FusedBinnedModel M>
CoreResult<std::vector<RankingEntry>> rank_nuisance_impacts(const OptimizerConfig& config, const M& model) {
  CoreResult<FitResult> fit = mle_fit(config, model);
  if (!fit) return core::fail(fit.error());
  return rank_from_fit(config, model, *fit);
}

}  // namespace qx::inference
