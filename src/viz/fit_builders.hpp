// Builders of the artifacts that describe a fit's parameters: pulls,
// correlation matrix and per-bin gammas. Each takes the model and a fit
// result whose lists are already in the model's parameter order (see
// viz/fit_alignment.hpp), reads nothing else and fails as a whole.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "viz/records/bin_parameters.hpp"
#include "viz/records/corr_record.hpp"
#include "viz/records/gammas_record.hpp"
#include "viz/records/pulls_record.hpp"

namespace qx::model {
class HistFactoryModel;
}
namespace qx::inference {
struct FitResult;
}

namespace qx::viz {

// One entry per Gaussian-constrained parameter, one per ShapeSys gamma (its
// Poisson constraint about 1 of width 1/sqrt(tau)) and one for the
// parameter of interest, sorted by name bytes (stable). Fails with "fit/model parameter
// length mismatch: fit={m} model={n}", then "fit uncertainties length
// mismatch: got={u} expected={m}", or with the clock's error.
core::CoreResult<PullsArtifact> build_pulls_artifact(const model::HistFactoryModel& model,
                                                     const inference::FitResult& fit, std::uint64_t threads);

// corr(i, j) = C_ij / (s_i s_j) where C_ij is finite and both uncertainties
// are finite and positive, else 0; neither symmetrised nor clipped. C_ij is
// entry i * n + j of the flat covariance (the engine's covariance is
// symmetric, so its own layout reads the same). Fails
// with the length mismatch, "fit result covariance is required for
// correlation artifact", "covariance length mismatch: got={L}
// expected={n*n}" and "fit uncertainties length mismatch: got={u}
// expected={m}" (fewer than n uncertainties), in that order.
core::CoreResult<CorrArtifact> build_corr_artifact(const model::HistFactoryModel& model,
                                                   const inference::FitResult& fit, std::uint64_t threads,
                                                   bool include_covariance);

// One entry per parameter whose name begins with "gamma_", "gammaStat" or
// "staterror_" and one per ShapeSys gamma, sorted by name bytes, with the
// channel and bin parsed from the name (a ShapeSys gamma of another name:
// those of its modifier in the model). Fails as build_pulls_artifact.
core::CoreResult<GammasArtifact> build_gammas_artifact(const model::HistFactoryModel& model,
                                                       const inference::FitResult& fit);

// The per-bin parameters of every channel of the model, as the artifacts of
// parameters record them (viz/records/bin_parameters.hpp); the builders
// above fill it.
BinParameters bin_parameters_of(const model::HistFactoryModel& model);

// The channel and bin index a gamma parameter's name carries.
struct GammaNameParts {
  std::optional<std::string> channel;
  std::optional<std::uint64_t> bin_index;

  bool operator==(const GammaNameParts&) const = default;
};
GammaNameParts parse_gamma_name(std::string_view name);

}  // namespace qx::viz
