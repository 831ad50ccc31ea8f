// Handlers of the fault-tree Monte Carlo command: one function per command, called by the
// dispatcher with the command's record (and the bundle directory and the
// interpolation choice where the command uses them).
#pragma once

#include "cli/commands/handler.hpp"
#include "cli/grammar/validation_records.hpp"

namespace qx::cli::commands {

HandlerResult cmd_fault_tree_mc(const args::FaultTreeMc& options);

}  // namespace qx::cli::commands
