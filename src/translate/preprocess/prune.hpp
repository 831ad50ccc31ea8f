// Pruning negligible systematics from a workspace: a HistoSys or NormSys
// modifier whose largest relative effect on its own sample stays strictly
// below a threshold on both sides is removed. Each (sample, modifier) pair is
// judged by itself, so one systematic can stay in one sample and go in
// another.
#pragma once

#include <cstddef>

#include "translate/pyhf/workspace.hpp"

namespace qx::translate::preprocess {

// Removes in place, keeping the order of what stays, and returns how many
// modifiers were removed. HistoSys: the effect of a side is the largest
// |(T[i] - N[i]) / N[i]| over the bins shared with the nominal N whose
// nominal is positive (0 when none; NaN terms passed over). NormSys: |hi - 1|
// and |lo - 1|. A modifier stays when `threshold` <= either side's effect.
// Every other kind stays. REQUIRES: `threshold` is not NaN (a NaN would
// remove every HistoSys and NormSys).
std::size_t prune_workspace(pyhf::Workspace& workspace, double threshold);

// The HistoSys and NormSys modifiers of every sample: the ones a threshold
// can remove.
std::size_t count_prunable(const pyhf::Workspace& workspace);

}  // namespace qx::translate::preprocess
