// Extraction of the parsed command line into `Cli`: the three globals and
// the command record of the chosen command. The matched tree is consumed.
#pragma once

#include <expected>

#include "cli/grammar/records.hpp"
#include "cli/grammar/spec.hpp"

namespace qx::cli {

// Reads the globals (log_level, bundle, interp_defaults) and the command
// record out of the matched tree of the root. The tree is consumed.
std::expected<Cli, ExtractError> cli_from_parsed(const CommandSpec& root, Matched& matched);
// The command record alone: the record of the chosen leaf command (through
// any groups) with its entry of `root`'s tree.
std::expected<CommandRecord, ExtractError> commands_from_parsed(const CommandSpec& root, Matched& matched);

}  // namespace qx::cli
