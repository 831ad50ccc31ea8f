// What a fit needs of the workspace an NTUP job builds, checked before the
// workspace is written: the job's POI is a NormFactor that applies to an MC
// sample of a region, and no name stands for parameters of two kinds (a
// NormFactor and a Systematic of one name, a Systematic named like the POI
// or like a statistical-uncertainty parameter). TRExFitter's own workspace
// step would build such a job's workspace and its fit then fail; the import
// names the line instead, so that every workspace it writes loads in `fit`.
#pragma once

#include "core/error.hpp"
#include "translate/pyhf/workspace.hpp"
#include "translate/trex/config.hpp"
#include "translate/trex/text.hpp"

namespace qx::translate::trex {

// Success when `ws` (built from `document`, read as `config`) has a POI some
// sample's normfactor names and one kind of parameter per name. Otherwise a
// Validation error: for the POI, naming its line (or, when the job gives no
// POI, the default it took) and the NormFactors there are, or the
// NormFactor's line when it applies to no MC sample; for two kinds, the
// model builder's message naming both.
core::CoreResult<void> check_trex_workspace_fittable(const pyhf::Workspace& ws, const TrexDocument& document,
                                                     const TrexConfig& config);

// Success when the POI of a HIST job's workspace (the export with the
// configuration's regions and samples) is named by some sample's
// normfactor; otherwise a Validation error saying that the samples that carry
// it were left out.
core::CoreResult<void> check_trex_hist_workspace_poi(const pyhf::Workspace& ws);

}  // namespace qx::translate::trex
