// Combining workspaces into one: channels and observations concatenated in
// input order (optionally with a per-input prefix), the measurements' settings
// merged into one measurement "combined".
//
// Only what can be merged without changing a likelihood is merged: two
// inputs (or two measurements of one input) that name different parameters
// of interest, or give one parameter different settings, are refused, naming
// the parameter and where each setting comes from. With the prefix, the
// per-bin modifiers (staterror and shapesys, whatever their names) get the
// prefix as well, so that the statistical parameters of two inputs'
// channels stay apart; without it, a staterror or shapesys name that
// channels of two inputs carry is refused, naming it and both channels.
#pragma once

#include <string>
#include <vector>

#include "core/error.hpp"
#include "translate/pyhf/workspace.hpp"

namespace qx::translate::pyhf {

// One input of a combination: the workspace and the label that names it in
// messages (its path).
struct CombineInput {
  std::string label;
  Workspace workspace;
};

// The combined workspace (version "1.0.0", one measurement "combined"), or a
// Validation error. The inputs are numbered by their position from 0; the
// prefix of input i is "ws<i>_".
core::CoreResult<Workspace> combine_workspaces(const std::vector<CombineInput>& inputs, bool prefix_channels);

}  // namespace qx::translate::pyhf
