// Handlers of the simplify group.
//
// A handler that is not built yet fails with "Not implemented: <command>".
#include "cli/commands/simplify.hpp"

namespace qx::cli::commands {

HandlerResult cmd_simplify_workspace(const args::SimplifyWorkspace& options, bool interp_root) {
  return not_built("simplify workspace");
}

}  // namespace qx::cli::commands
