// Writing a Workspace back out as a JSON document, in two forms that describe
// the same value:
//
//   - Workspace::to_json_value (declared in workspace.hpp): the document tree
//     as a free-form value whose objects list their keys in ascending byte
//     order at every level;
//   - write_workspace: the document written straight into a PrettyWriter
//     with the members of every record in declared order (channels,
//     observations, measurements, version; a modifier as type, name, data).
//
// Both follow the same omission rules: of a parameter setting, "inits",
// "bounds", "auxdata" and "sigmas" only when not empty, "constraint" only
// when present and its "rel_uncertainty" only when present; every other
// member always, "version" and the data of normfactor, shapefactor and lumi
// as null when absent. Non-finite numbers are written as null. A
// Modifier::Unknown is written as the value it holds, keys sorted.
#pragma once

#include <string>

#include "core/json/writer.hpp"
#include "translate/pyhf/workspace.hpp"

namespace qx::translate::pyhf {

// Writes the workspace as one value into `writer` (top level, after a key,
// or as an array element), members in declared order. Never fails.
void write_workspace(const Workspace& workspace, core::json::PrettyWriter& writer);

// The whole document in declared member order, two-space pretty layout, no
// line feed at the end.
std::string workspace_to_pretty_text(const Workspace& workspace);

}  // namespace qx::translate::pyhf
