// The joint fit of a hybrid likelihood (hybrid.hpp): the minimum from the
// merged initial values within the merged bounds, then uncertainties from a
// finite-difference Hessian of the joint gradient inverted by LU, with the
// diagonal approximation as the fallback; over weighted events the sandwich
// over that inverse (hybrid_score_covariance).
//
// The Hessian is the one the unbinned fits take (numerical_hessian_central,
// hessian.hpp): central differences, second order, at steps taken from each
// parameter's spread, so that a shape parameter varying on a small scale (a
// narrow width) gets its uncertainty without the first-order error of a
// forward difference, in any unit. Its steps stay within the bounds: a density may
// refuse parameters outside its range (a Crystal Ball tail exponent, the
// Chebyshev positivity guardrail), so a step past a bound could fail a fit
// that has converged; next to a bound the differences are one-sided.
//
// Runs on the calling thread; only the unbinned part's event sums may use
// the pool.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "inference/hybrid.hpp"
#include "inference/mle.hpp"

namespace qx::inference {

struct HybridUncertainties {
  std::vector<double> uncertainties;
  std::optional<std::vector<double>> covariance;  // n*n, one column after another
  bool inversion_failed = false;                  // diagonal approximation throughout
  bool invalid_diagonal = false;                  // some diagonal entry fell back; no covariance
  // The parameters held on a bound for the others' covariance
  // (bound_covariance.hpp), `position` being the parameter's index.
  std::vector<HeldAtBound> held;
  // The parameters (indices) the likelihood no longer depends on with those
  // held: no uncertainty (NaN), covariance entries 0.
  std::vector<std::size_t> without_effect;
  // Every parameter that ends on a bound (`index` the parameter's), and the
  // convention its uncertainty followed there.
  std::vector<BoundConvention> on_bound;
  // The covariance and uncertainties are the sandwich (CovarianceEstimate).
  bool sandwich = false;
};

// sqrt(C_ii) where the LU inverse C exists and C_ii is finite and > 0, else
// the diagonal approximation 1 / sqrt(max(|H_ii|, 1e-12)); a held parameter
// gets 0 and covariance entries 0. A parameter on a bound is held there for
// the others' covariance by its rule in `rules` (one per parameter; empty:
// BoundHoldRule::FallingBeyond for every one), its own uncertainty
// one-sided. Where `score` gives a score variance, C is the sandwich over
// that inverse (sandwich_covariance.hpp) and the fallback its diagonal form.
CoreResult<HybridUncertainties> hybrid_uncertainties(const GradientFn& gradient, std::span<const double> x,
                                                     std::span<const Bound> bounds, const ScoreCovarianceFn& score = {},
                                                     std::span<const BoundHoldRule> rules = {});

// The bound rule of each parameter of a hybrid likelihood: that of the
// binned fits (BoundHoldRule::NotPositiveDefinite: the full inverse where
// the Hessian is positive definite, as `fit` reports it) for a parameter of
// the binned part alone, FallingBeyond for one the unbinned part reads,
// whose density may not be defined beyond its bound.
std::vector<BoundHoldRule> hybrid_bound_rules(const SharedParameterMap& map);

// The Hessian (central differences, within the bounds) of a part of the
// likelihood whose gradient, in global positions, is `gradient`, over the
// global parameters `free`: k x k column by column.
CoreResult<std::vector<double>> part_hessian(const GradientFn& gradient, std::span<const double> x,
                                             std::span<const std::size_t> free, std::span<const Bound> bounds);

// Adds the m x m matrix `block` (column by column) to the k x k matrix c at
// the rows and columns `at` (m positions below k).
void add_block(std::vector<double>& c, std::size_t k, std::span<const double> block, std::span<const std::size_t> at);

// The score variance of a hybrid whose unbinned part holds weighted events
// (UnbinnedModel::score_covariance; none otherwise): the unbinned part's
// (its events' and its constraints') plus the binned part's Hessian, its
// counts and constraints being unweighted, their score's variance their
// curvature. Empty where U has no score variance to give. The hybrid must
// outlive the function.
template <class B, class U>
ScoreCovarianceFn hybrid_score_covariance(const HybridLikelihood<B, U>& model) {
  if constexpr (requires(const U& u, std::span<const double> p, std::span<const std::size_t> f) {
                  u.score_covariance(p, f);
                }) {
    return [&model](std::span<const double> x,
                    std::span<const std::size_t> free) -> CoreResult<std::optional<std::vector<double>>> {
      const SharedParameterMap& map = model.params();
      const std::size_t k = free.size();
      std::vector<std::size_t> unbinned_free, unbinned_at, binned_free, binned_at;
      for (std::size_t c = 0; c < k; ++c) {
        if (const auto u = map.to_unbinned[free[c]]) {
          unbinned_free.push_back(*u);
          unbinned_at.push_back(c);
        }
        if (map.to_binned[free[c]]) {
          binned_free.push_back(free[c]);
          binned_at.push_back(c);
        }
      }
      auto unbinned_c = model.unbinned().score_covariance(map.unbinned_params(x), unbinned_free);
      if (!unbinned_c) return core::fail(unbinned_c.error());
      if (!*unbinned_c) return std::optional<std::vector<double>>();
      std::vector<double> c(k * k, 0.0);
      add_block(c, k, **unbinned_c, unbinned_at);
      const GradientFn binned_gradient = [&model, &map](std::span<const double> p) -> CoreResult<std::vector<double>> {
        auto g = model.binned().grad_nll(map.binned_params(p));
        if (!g) return core::fail(g.error());
        std::vector<double> out(p.size(), 0.0);
        for (std::size_t i = 0; i < out.size(); ++i) {
          if (map.to_binned[i]) out[i] = (*g)[*map.to_binned[i]];
        }
        return out;
      };
      auto binned_h = part_hessian(binned_gradient, x, binned_free, model.parameter_bounds());
      if (!binned_h) return core::fail(binned_h.error());
      add_block(c, k, *binned_h, binned_at);
      return std::optional<std::vector<double>>(std::move(c));
    };
  } else {
    return {};
  }
}

struct HybridFitResult {
  OptimizationResult minimum;
  HybridUncertainties errors;
  FitDiagnostics diagnostics;  // final gradient norm, parameters within 1e-10 of a bound, ...
};

template <class B, class U>
CoreResult<HybridFitResult> hybrid_fit(const OptimizerConfig& config, const HybridLikelihood<B, U>& model) {
  const std::vector<double> init = model.parameter_init();
  auto minimum = fit_minimum_from(config, model, init);
  if (!minimum) return core::fail(minimum.error());
  const std::vector<Bound> bounds = model.parameter_bounds();
  const std::vector<BoundHoldRule> rules = hybrid_bound_rules(model.params());
  auto errors = hybrid_uncertainties([&model](std::span<const double> p) { return model.grad_nll(p); },
                                     minimum->parameters, bounds, hybrid_score_covariance(model), rules);
  if (!errors) return core::fail(errors.error());
  HybridFitResult r;
  r.diagnostics = fit_diagnostics(*minimum, bounds);
  r.minimum = std::move(*minimum);
  r.errors = std::move(*errors);
  return r;
}

}  // namespace qx::inference
