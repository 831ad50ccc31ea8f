// The whole command tree: the root command with its three global options and
// the 55 top-level commands in their declared order, and the extraction of
// the parsed command line into `Cli`.
#pragma once

#include <expected>

#include "cli/grammar/records.hpp"
#include "cli/grammar/spec.hpp"

namespace qx::cli {

// The root command "tarvelin" with the global options, then the command tree.
CommandSpec build_root_command();
// Appends the 55 top-level commands to `root`, in their declared order.
void build_command_tree(CommandSpec& root);

// Reads the globals (log_level, bundle, interp_defaults) and the command
// record out of the matched tree of the root. The tree is consumed.
std::expected<Cli, ExtractError> cli_from_parsed(const CommandSpec& root, Matched& matched);

}  // namespace qx::cli
