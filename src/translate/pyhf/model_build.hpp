// Building the binned model from a workspace document: the bridge between
// the pyhf document records (workspace.hpp) and the HistFactory likelihood
// (model/model.hpp).
#pragma once

#include "core/error.hpp"
#include "model/model.hpp"

namespace qx::translate::pyhf {

struct Workspace;

// Builds the model from a workspace (read only) with the two interpolation
// codes stored into every NormSys and HistoSys entry. Fails with a
// Validation error naming the channel, sample and modifier at fault, among
// others for a modifier of a known kind whose fields do not read as that
// kind (check_known_modifiers); modifiers of other kinds are skipped with a
// warning.
core::CoreResult<model::HistFactoryModel> model_from_workspace(const Workspace& ws, model::NormSysInterp normsys,
                                                               model::HistoSysInterp histosys);

}  // namespace qx::translate::pyhf
