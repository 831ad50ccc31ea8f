// The files the running command reads, as its command line names them,
// kept from the checks before the run for the files a command learns it
// writes only once it has read an input: the channel documents of an
// export, named after the workspace's channels, or the workspaces of an
// import, named after a manifest's datasets. Those are held to the rule of
// every other output (check_output_destinations), with its message.
#pragma once

#include <span>
#include <vector>

#include "cli/support/destinations.hpp"

namespace qx::cli::support {

// Sets the inputs of the running command (replacing any set before).
void set_command_inputs(std::vector<ReadFile> inputs);

// Refuses the first of `files` that is one of the command's inputs, as
// check_not_inputs does. Call it before anything is written. (These files
// are not added to those a read is refused for, core/input_open.hpp: a
// command may read its own earlier outputs, as `import hepdata --clean`
// reads the workspaces it recorded.)
CmdResult<void> check_discovered_outputs(std::span<const WrittenFile> files);

}  // namespace qx::cli::support
