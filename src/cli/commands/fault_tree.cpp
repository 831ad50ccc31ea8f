// Handlers of the fault-tree Monte Carlo command.
//
// A handler that is not built yet fails with "Not implemented: <command>".
#include "cli/commands/fault_tree.hpp"

namespace qx::cli::commands {

HandlerResult cmd_fault_tree_mc(const args::FaultTreeMc& options) {
  return not_built("fault-tree-mc");
}

}  // namespace qx::cli::commands
