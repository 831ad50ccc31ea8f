// The joint fit of a hybrid likelihood (hybrid.hpp): the minimum from the
// merged initial values within the merged bounds, then uncertainties from a
// finite-difference Hessian of the joint gradient inverted by LU, with the
// diagonal approximation as the fallback.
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
};

// sqrt(C_ii) where the LU inverse C exists and C_ii is finite and > 0, else
// the diagonal approximation 1 / sqrt(max(|H_ii|, 1e-12)); a held parameter
// gets 0 and covariance entries 0. A parameter on a bound is held there for
// the others' covariance by its rule in `rules` (one per parameter; empty:
// BoundHoldRule::FallingBeyond for every one), its own uncertainty
// one-sided.
CoreResult<HybridUncertainties> hybrid_uncertainties(const GradientFn& gradient, std::span<const double> x,
                                                     std::span<const Bound> bounds,
                                                     std::span<const BoundHoldRule> rules = {});

// The bound rule of each parameter of a hybrid likelihood: that of the
// binned fits (BoundHoldRule::NotPositiveDefinite: the full inverse where
// the Hessian is positive definite, as `fit` reports it) for a parameter of
// the binned part alone, FallingBeyond for one the unbinned part reads,
// whose density may not be defined beyond its bound.
std::vector<BoundHoldRule> hybrid_bound_rules(const SharedParameterMap& map);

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
                                     minimum->parameters, bounds, rules);
  if (!errors) return core::fail(errors.error());
  HybridFitResult r;
  r.diagnostics = fit_diagnostics(*minimum, bounds);
  r.minimum = std::move(*minimum);
  r.errors = std::move(*errors);
  return r;
}

}  // namespace qx::inference
