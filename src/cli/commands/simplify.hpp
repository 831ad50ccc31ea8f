// Handlers of the simplify group: one function per command, called by the
// dispatcher with the command's record (and the bundle directory and the
// interpolation choice where the command uses them).
#pragma once

#include "cli/commands/handler.hpp"
#include "cli/grammar/simplify_records.hpp"

namespace qx::cli::commands {

HandlerResult cmd_simplify_workspace(const args::SimplifyWorkspace& options, bool interp_root);

}  // namespace qx::cli::commands
