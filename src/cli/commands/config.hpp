// Handlers of the config group: one function per command, called by the
// dispatcher with the command's record (and the bundle directory and the
// interpolation choice where the command uses them).
#pragma once

#include "cli/commands/handler.hpp"
#include "cli/grammar/groups_records.hpp"

namespace qx::cli::commands {

HandlerResult cmd_config_schema(const args::ConfigSchema& options);

}  // namespace qx::cli::commands
