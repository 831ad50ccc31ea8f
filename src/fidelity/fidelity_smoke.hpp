// The fidelity smoke test of a derived simplified likelihood: how closely the
// binned model built from the derived document reproduces its source model,
// measured on the expected yields at the fit point, the background shifts
// that the two covariances give for the same standard-normal draws
// (covariance_draws.hpp), the covariance itself, q-tilde at one test value
// of the POI and the asymptotic CLs upper limit. It measures and reports; it
// gives no verdict. Every step runs on the calling thread; the inputs are
// only read.
#pragma once

#include <vector>

#include "config/simplified_derive.hpp"
#include "core/error.hpp"
#include "model/model.hpp"
#include "translate/simplified/derive.hpp"
#include "translate/simplified/records.hpp"

namespace qx::fidelity {

// All ten fields present. `bestfit` holds one value per source-model
// parameter, in model order.
core::CoreResult<translate::simplified::SimplifiedFidelityDiagnostics> compute_fidelity_smoke(
    const model::HistFactoryModel& source, const std::vector<double>& bestfit,
    const config::SimplifiedLikelihoodDeriveConfig& config,
    const translate::simplified::DerivedSimplifiedWorkspace& derived);

}  // namespace qx::fidelity
