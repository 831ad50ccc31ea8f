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
// kind (check_known_modifiers), for a modifier of any other type (the known
// types are listed), for an observed count that is negative or not
// finite (channel and bin named), for one name on modifiers of two kinds
// (check_parameter_kinds), for a staterror name in two channels or a
// shapesys name on two samples (check_per_bin_places) and for a lumi modifier whose measurement gives
// it no "auxdata" and "sigmas". A shapesys or staterror bin without an
// uncertainty is held at 1. With several measurements the first is used,
// with a warning naming it.
core::CoreResult<model::HistFactoryModel> model_from_workspace(const Workspace& ws, model::NormSysInterp normsys,
                                                               model::HistoSysInterp histosys);

}  // namespace qx::translate::pyhf
