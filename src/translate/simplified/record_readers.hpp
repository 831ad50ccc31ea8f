// The JSON readers of the simplified-likelihood records, for the document
// reader and the tests; found by argument-dependent lookup. Internal to the
// simplified-likelihood module: other code reads whole documents through
// SimplifiedLikelihoodWorkspace::from_json.
#pragma once

#include "core/json/enums.hpp"
#include "core/json/record.hpp"
#include "translate/simplified/records.hpp"

namespace qx::translate::simplified {

const core::json::Record<SimplifiedBasisComponent>& json_describe(core::json::Tag<SimplifiedBasisComponent>);
const core::json::TaggedEnum<SimplifiedUncertaintyModel>& json_describe(core::json::Tag<SimplifiedUncertaintyModel>);
const core::json::Record<SimplifiedLikelihoodDerivation>& json_describe(
    core::json::Tag<SimplifiedLikelihoodDerivation>);
const core::json::Record<SimplifiedFactorizationDiagnostics>& json_describe(
    core::json::Tag<SimplifiedFactorizationDiagnostics>);
const core::json::Record<SimplifiedFidelityDiagnostics>& json_describe(core::json::Tag<SimplifiedFidelityDiagnostics>);
const core::json::Record<SimplifiedDiagnostics>& json_describe(core::json::Tag<SimplifiedDiagnostics>);
const core::json::Record<SimplifiedLikelihoodMetadata>& json_describe(core::json::Tag<SimplifiedLikelihoodMetadata>);
const core::json::Record<SimplifiedLikelihoodPoi>& json_describe(core::json::Tag<SimplifiedLikelihoodPoi>);
const core::json::Record<SimplifiedLikelihoodBin>& json_describe(core::json::Tag<SimplifiedLikelihoodBin>);
const core::json::Record<SimplifiedLikelihoodWorkspace>& json_describe(core::json::Tag<SimplifiedLikelihoodWorkspace>);

}  // namespace qx::translate::simplified
