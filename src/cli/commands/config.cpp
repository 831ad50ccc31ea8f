// Handlers of the config group.
//
// A handler that is not built yet fails with "Not implemented: <command>".
#include "cli/commands/config.hpp"

namespace qx::cli::commands {

HandlerResult cmd_config_schema(const args::ConfigSchema& options) {
  return not_built("config schema");
}

}  // namespace qx::cli::commands
