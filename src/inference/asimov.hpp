// The Asimov data set of a binned model (arXiv:1007.1727, sec. 3.2): the
// observed counts and auxiliary data replaced by their expectation at the
// conditional fit with the parameter of interest held at mu, so that the fit
// of the new model returns that point. The one builder of the binned tests
// (the CLs background-only model at mu = 0, the discovery test's
// signal-plus-background model at mu = 1).
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "core/number_text.hpp"
#include "inference/binned_model.hpp"
#include "inference/fit_attempts.hpp"
#include "inference/held_fit.hpp"

namespace qx::inference {

// A copy of `model` with observed data, constraint centres and ShapeSys
// auxiliary data at the point `theta` (the fit the Asimov data stand for).
template <BinnedModel M>
CoreResult<M> asimov_model_from(const M& model, std::span<const double> theta) {
  auto expected = model.expected_data(theta);
  if (!expected) return core::fail(expected.error());
  CoreResult<M> with_data = model.with_observed_data(*expected);
  if (!with_data) return core::fail(with_data.error());
  CoreResult<M> with_aux = with_data->with_auxdata(theta);
  if (!with_aux) return core::fail(with_aux.error());
  return with_aux->with_asimov_shapesys_aux(theta);
}

// The held fit the Asimov data at `mu` stand for: parameter `poi` held at
// mu, searched from the model's own initial values and from `free_point`
// (the free fit's best point, when given) as every held fit is
// (held_minimum). Fails when that fit does not converge:
// "Fit for Asimov nuisances (mu=<mu>) did not converge: <message>".
template <BinnedModel M>
CoreResult<OptimizationResult> asimov_truth_fit(const OptimizerConfig& config, const M& model, std::size_t poi,
                                                double mu, std::span<const double> free_point = {}) {
  auto fit = held_minimum(config, model, poi, mu, HeldStarts{{}, free_point, {}});
  if (!fit) return core::fail(fit.error());
  if (!fit->converged) {
    return core::fail(CoreError::validation("Fit for Asimov nuisances (mu=" + core::format_shortest(mu) +
                                            ") did not converge: " + fit->message));
  }
  return fit;
}

// The Asimov model at `mu`: asimov_model_from at asimov_truth_fit's point.
// `truth`, when given, receives that point: the Asimov data's own minimum,
// where a fit of the new model starts.
template <BinnedModel M>
CoreResult<M> asimov_model_at(const OptimizerConfig& config, const M& model, std::size_t poi, double mu,
                              std::span<const double> free_point = {}, std::vector<double>* truth = nullptr) {
  auto fit = asimov_truth_fit(config, model, poi, mu, free_point);
  if (!fit) return core::fail(fit.error());
  if (truth) *truth = fit->parameters;
  return asimov_model_from(model, fit->parameters);
}

}  // namespace qx::inference
