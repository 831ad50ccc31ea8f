// The guard of a command's output directory: it exists afterwards and holds
// nothing the command's results could be mixed with, unless the caller
// allows writing over an earlier run. Nothing already in the directory is
// ever removed or changed.
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>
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

// The path is judged where it lands (core/landing_path.hpp: "q/.." is the
// working folder). A path that lands nowhere yet is created with its missing
// parents (the creation's system error on failure; with `created`, the
// directories made are recorded there) and passes whatever `overwrite` says.
// An existing path fails with "out dir exists but is not a directory: {}"
// unless it is a directory (links followed); a directory with any entry
// fails with "out dir must be empty (or use --overwrite): {}" unless
// `overwrite`; a listing that cannot be opened gives the system's error.
// When it passes, the missing directories of the path as given are made, so
// that it resolves ("q" for "q/..").
CmdResult<void> prepare_out_dir(const std::filesystem::path& path, bool overwrite, CreatedOutDir* created = nullptr);

// Writes a command's output directory whole: first undoes what runs of
// `writer` ("report") that were killed left in `out_dir` (their hidden
// stages, "." + writer + "." and six characters, with a warning each; a
// stage still in use is left alone), then prepares `out_dir` by
// prepare_out_dir's rules, has `write` fill a new locked stage inside it,
// and, only when `write` succeeds, moves what it wrote into place with
// SIGINT, SIGTERM and SIGHUP held. A failure leaves the directory as it was
// (one the command created is removed again).
CmdResult<void> write_out_dir_staged(const std::filesystem::path& out_dir, bool overwrite, std::string_view writer,
                                     const std::function<CmdResult<void>(const std::filesystem::path& stage)>& write);

}  // namespace qx::cli::support
