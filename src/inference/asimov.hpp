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

namespace qx::inference {

// A copy of `model` with observed data, constraint centres and ShapeSys
// auxiliary data at the fit with parameter `poi` fixed at `mu`, searched
// from the model's own initial values and from `free_point` (the free fit's
// best point, when given) and taken at the lower minimum. Fails when that
// fit does not converge:
// "Fit for Asimov nuisances (mu=<mu>) did not converge: <message>".
// `truth`, when given, receives that fit's point: the Asimov data's own
// minimum, where a fit of the new model starts.
template <BinnedModel M>
CoreResult<M> asimov_model_at(const OptimizerConfig& config, const M& model, std::size_t poi, double mu,
                              std::span<const double> free_point = {}, std::vector<double>* truth = nullptr) {
  const M conditional = with_parameter_fixed(model, poi, mu);
  const std::vector<double> from_free = with_entry(free_point, poi, mu);
  auto fit = two_start_minimum(config, conditional, {}, from_free);
  if (!fit) return core::fail(fit.error());
  if (!fit->converged) {
    return core::fail(CoreError::validation("Fit for Asimov nuisances (mu=" + core::format_shortest(mu) +
                                            ") did not converge: " + fit->message));
  }
  const std::vector<double>& theta = fit->parameters;
  if (truth) *truth = theta;
  auto expected = model.expected_data(theta);
  if (!expected) return core::fail(expected.error());
  CoreResult<M> with_data = model.with_observed_data(*expected);
  if (!with_data) return core::fail(with_data.error());
  CoreResult<M> with_aux = with_data->with_auxdata(theta);
  if (!with_aux) return core::fail(with_aux.error());
  return with_aux->with_asimov_shapesys_aux(theta);
}

}  // namespace qx::inference
