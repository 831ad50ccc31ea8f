// The configuration `run` and `validate` read from their --config file: a
// legacy run configuration or an analysis document (pipeline/load.hpp).
#pragma once

#include <filesystem>

#include "cli/support/errors.hpp"
#include "pipeline/load.hpp"

namespace qx::cli::commands {

// The file read and told apart by pipeline::load_run_config. Failures: the
// file system's error for an unreadable file (it names the file); for a
// rejected one "failed to parse run configuration {path}", caused by the
// reader's message (the field, the rule and the position).
support::CmdResult<pipeline::LoadedRunConfig> read_run_configuration(const std::filesystem::path& path);

}  // namespace qx::cli::commands
