// Names that would mean two things in one workspace: a channel, an
// observation or a measurement given twice, a sample given twice in its
// channel, one modifier given twice in one sample, and a shapefactor whose
// bins differ from one sample to the next. Read as written, each would be
// fitted twice, taken first or last, or shared bin by bin between
// histograms of different binning; pyhf refuses or collapses them.
#pragma once

#include "core/error.hpp"
#include "translate/pyhf/workspace.hpp"

namespace qx::translate::pyhf {

// The first such name in document order, as a Validation error that names
// where it stands; success when every name means one thing.
core::CoreResult<void> check_unique_names(const Workspace& ws);

}  // namespace qx::translate::pyhf
