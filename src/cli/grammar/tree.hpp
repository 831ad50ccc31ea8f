// The whole command tree: the root command with its three global options and
// the 55 top-level commands in their declared order. A command line builds
// the entry of the command it names only; the root's help builds them all.
#pragma once

#include "cli/grammar/spec.hpp"

namespace qx::cli {

// The root command "tarvelin" with the global options, then the command tree.
CommandSpec build_root_command();
// Appends the 55 top-level commands to `root`, in their declared order,
// each listed by name and built when first resolved (CommandSpec::resolved).
void build_command_tree(CommandSpec& root);

}  // namespace qx::cli
