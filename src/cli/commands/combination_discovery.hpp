// Finding the one HistFactory `combination.xml` below a directory (the
// `--dir` form of `import histfactory`): a depth-first walk that skips
// symbolic links and matches the exact file name.
#pragma once

#include <filesystem>
#include <vector>

#include "cli/support/errors.hpp"

namespace qx::cli::commands {

// Appends every `combination.xml` below `dir` to `found`, paths formed by
// joining entry names onto `dir`. Fails with "read_dir {}" or "iter dir {}"
// caused by the system's error.
support::CmdResult<void> collect_combination_xml(const std::filesystem::path& dir,
                                                 std::vector<std::filesystem::path>& found);

// The single `combination.xml` below `dir`; fails when there is none or more
// than one, or when the walk fails.
support::CmdResult<std::filesystem::path> find_combination_xml(const std::filesystem::path& dir);

}  // namespace qx::cli::commands
