// The parameters of a bounded survival fit whose maximum-likelihood estimate
// does not exist: the likelihood keeps rising toward one of the box bounds
// the model sets (all observations right-censored drive a rate to 0, all
// left-censored to infinity, a single exact time drives a Weibull shape to
// infinity or a log-normal sigma to 0). The minimiser then stops at or near
// that bound and reports convergence, but the value is an artefact of the
// box, not an estimate: R's survreg gives NA.
//
// Header only: the test is the same for every model of the inference engine.
#pragma once

#include <algorithm>
#include <cmath>
#include <span>
#include <vector>

namespace qx::survival {

// Per parameter of `model` at its fitted point `params` (objective `nll`):
// true when moving that parameter alone to one of its finite bounds does not
// raise the objective by more than 1e-9 of it (or 1e-9 when it is below 1).
// At an interior maximum of the likelihood both bounds lie far up the
// objective. An evaluation that fails flags nothing.
template <class Model>
std::vector<bool> estimates_at_open_bounds(const Model& model, std::span<const double> params, double nll) {
  const auto bounds = model.parameter_bounds();
  std::vector<bool> out(params.size(), false);
  const double margin = 1e-9 * std::max(1.0, std::fabs(nll));
  std::vector<double> moved(params.begin(), params.end());
  for (std::size_t k = 0; k < params.size() && k < bounds.size(); ++k) {
    for (double edge : {bounds[k].first, bounds[k].second}) {
      if (!std::isfinite(edge)) continue;
      moved[k] = edge;
      auto value = model.nll(moved);
      if (value && std::isfinite(*value) && *value <= nll + margin) out[k] = true;
    }
    moved[k] = params[k];
  }
  return out;
}

}  // namespace qx::survival
