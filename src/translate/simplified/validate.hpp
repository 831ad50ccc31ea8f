// Whether a simplified-likelihood document that has been read is consistent
// and usable: schema, metadata, parameter of interest, bins, per-bin yields,
// uncertainty model, and the optional diagnostics and provenance, which
// documents derived from a workspace must carry complete.
//
// The checks run in a fixed order and the first failure is returned as one
// CoreError::Validation whose message names the field by its dotted path
// ("uncertainty_model.components[0].hi[1] must be >= 0, got -0.5"). Numbers in
// messages are in the shortest form without exponent; "NaN", "inf", "-inf".
// Pure functions of their inputs.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "translate/simplified/records.hpp"

namespace qx::translate::simplified {

core::CoreResult<void> validate_simplified_workspace(const SimplifiedLikelihoodWorkspace& ws);

// Blank: empty once leading and trailing Unicode white space is removed.
bool is_blank(std::string_view text);

// "{label} must not be empty" for a blank text.
core::CoreResult<void> require_non_blank(std::string_view label, std::string_view text);

// "{label} must contain at least one entry" for an empty list, then
// "{label}[i] must not be empty" for the first blank entry.
core::CoreResult<void> require_non_blank_list(std::string_view label, const std::vector<std::string>& list);

}  // namespace qx::translate::simplified
