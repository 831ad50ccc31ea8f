// The guard of a command's output directory: it exists afterwards and holds
// nothing the command's results could be mixed with, unless the caller
// allows writing over an earlier run. Nothing already in the directory is
// ever removed or changed.
#pragma once

#include <filesystem>
#include <vector>

#include "cli/support/errors.hpp"

namespace qx::cli::support {

// The directories prepare_out_dir created. Unless kept (the command
// succeeded), they are removed again when this goes, innermost first and
// each only while it is empty, so that a failing command leaves no empty
// output directory behind; whatever was written into them stays.
class CreatedOutDir {
 public:
  CreatedOutDir() = default;
  CreatedOutDir(const CreatedOutDir&) = delete;
  CreatedOutDir& operator=(const CreatedOutDir&) = delete;
  ~CreatedOutDir();

  void keep() { made_.clear(); }

 private:
  friend CmdResult<void> prepare_out_dir(const std::filesystem::path&, bool, CreatedOutDir*);
  std::vector<std::filesystem::path> made_;  // outermost first
};

// A path that cannot be looked up is created with its missing parents (the
// creation's system error on failure; with `created`, the directories made
// are recorded there) and passes whatever `overwrite` says.
// An existing path fails with "out dir exists but is not a directory: {}"
// unless it is a directory (links followed); a directory with any entry
// fails with "out dir must be empty (or use --overwrite): {}" unless
// `overwrite`; a listing that cannot be opened gives the system's error.
CmdResult<void> prepare_out_dir(const std::filesystem::path& path, bool overwrite, CreatedOutDir* created = nullptr);

}  // namespace qx::cli::support
