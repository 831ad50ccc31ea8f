// A simplified-likelihood document as a pyhf-style workspace, so that the
// binned model and every binned command work on it as on a full workspace.
// Each channel (bins grouped by channel name, in order of first appearance)
// holds a "signal" sample scaled by the POI through a normfactor (when the
// document has a signal) and a "total_background" sample varied by one
// histosys per basis component; a covariance model is factorised first.
// The model built from it uses NormSys code1 and HistoSys code0.
#pragma once

#include "core/error.hpp"
#include "translate/pyhf/workspace.hpp"
#include "translate/simplified/records.hpp"

namespace qx::translate::simplified {

// Validates the document first; its error, or the factorisation's, is
// returned unchanged. Pure: no logging, no shared state.
core::CoreResult<pyhf::Workspace> simplified_to_workspace(const SimplifiedLikelihoodWorkspace& ws);

}  // namespace qx::translate::simplified
