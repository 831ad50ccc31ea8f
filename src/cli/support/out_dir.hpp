// The guard of a command's output directory: it exists afterwards and holds
// nothing the command's results could be mixed with, unless the caller
// allows writing over an earlier run. Nothing already in the directory is
// ever removed or changed.
#pragma once

#include <filesystem>

#include "cli/support/errors.hpp"

namespace qx::cli::support {

// A path that cannot be looked up is created with its missing parents (the
// creation's system error on failure) and passes whatever `overwrite` says.
// An existing path fails with "out dir exists but is not a directory: {}"
// unless it is a directory (links followed); a directory with any entry
// fails with "out dir must be empty (or use --overwrite): {}" unless
// `overwrite`; a listing that cannot be opened gives the system's error.
CmdResult<void> prepare_out_dir(const std::filesystem::path& path, bool overwrite);

}  // namespace qx::cli::support
