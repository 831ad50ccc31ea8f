// Internal: the length checks that the fit-parameter builders share.
#pragma once

#include <string>

#include "core/error.hpp"

namespace qx::viz {

// "fit/model parameter length mismatch: fit={m} model={n}", then "fit
// uncertainties length mismatch: got={u} expected={m}" unless the
// uncertainties number exactly m (or, with `at_least`, at least m).
template <class Model, class Fit>
core::CoreResult<void> check_fit_lengths(const Model& model, const Fit& fit, bool at_least = false) {
  const std::size_t n = model.parameters().size();
  const std::size_t m = fit.parameters.size();
  if (m != n) {
    return core::fail(core::CoreError::validation("fit/model parameter length mismatch: fit=" + std::to_string(m) +
                                                  " model=" + std::to_string(n)));
  }
  const std::size_t u = fit.uncertainties.size();
  if (at_least ? u < m : u != m) {
    return core::fail(core::CoreError::validation("fit uncertainties length mismatch: got=" + std::to_string(u) +
                                                  " expected=" + std::to_string(m)));
  }
  return {};
}

}  // namespace qx::viz
