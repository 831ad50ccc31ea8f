// Job-wide settings of a TREx configuration applied to the workspace its
// regions and samples built: the luminosity uncertainty of the MC samples
// (LumiRelErr) and a model without systematics (StatOnly).
#pragma once

#include "translate/pyhf/workspace.hpp"

namespace qx::translate::trex {

// The name of the luminosity modifier and parameter: the one name pyhf's
// workspace schema allows a lumi modifier.
inline constexpr std::string_view kTrexLumiName = "lumi";

// Every sample of every channel takes the luminosity modifier, and the first
// measurement its parameter: a Gaussian of width `rel_err` around 1 (the
// templates hold the job's Lumi already), bounded 5 widths either side, as
// ROOT builds HistFactory's luminosity for samples normalised by theory.
void add_trex_luminosity(pyhf::Workspace& ws, double rel_err);

// StatOnly: every modifier but the normalisation and shape factors is
// dropped (normsys, histosys, lumi, shapesys, staterror), and with them the
// measurement settings of parameters no modifier gives any more.
void drop_trex_systematics(pyhf::Workspace& ws);

}  // namespace qx::translate::trex
