// The value checks of a derive configuration (config/simplified_derive.hpp),
// on which the derivation, the fidelity smoke test and the export report
// rely. The first failed check, in a fixed order, is returned as one
// CoreError::Validation; texts are compared byte for byte.
#pragma once

#include <cstdint>
#include <string_view>

#include "config/simplified_derive.hpp"
#include "core/error.hpp"

namespace qx::translate::simplified {

inline constexpr std::string_view kDeriveSchemaVersion = "tarvelin_simplified_likelihood_derive_v0";

// The most random draws of the fidelity smoke test: each is a product of
// the two covariance factors with one normal vector.
inline constexpr std::uint64_t kMaxFidelityRandomDraws = 1000000;

core::CoreResult<void> validate_derive_config(const config::SimplifiedLikelihoodDeriveConfig& config);

}  // namespace qx::translate::simplified
