// The warnings of a command that writes a workspace: each entry pyhf's
// workspace schema refuses, why pyhf refuses it and why it was kept, one
// warning line each on standard error.
#pragma once

#include <string_view>

#include "translate/pyhf/workspace.hpp"

namespace qx::cli::support {

// Logs one warning per refusal of translate::pyhf::pyhf_schema_refusals,
// under the command's log target; nothing when pyhf reads the workspace.
void warn_pyhf_schema_refusals(const translate::pyhf::Workspace& workspace, std::string_view target);

}  // namespace qx::cli::support
