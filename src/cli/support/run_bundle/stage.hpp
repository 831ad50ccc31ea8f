// Where a run bundle is built before it appears under its own name. The
// bundle directory must be missing or empty; the bundle is built in a
// temporary directory and moved into place only when it is complete, so a
// failed writer leaves no half-written bundle behind and a retry into the
// same directory can succeed.
//
// A missing bundle directory is built as a hidden sibling and renamed into
// place in one step. An existing empty directory is kept (it may be a mount
// point or someone's working directory): the bundle is built in a hidden
// directory inside it and its entries are moved up, "manifest.json" last.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <utility>

#include "cli/support/errors.hpp"
#include "core/staged_folder.hpp"

namespace qx::cli::support {

// Device and inode of a directory, for the walks that must not enter the
// bundle being built or the same directory twice.
using DirIdentity = std::pair<std::uint64_t, std::uint64_t>;

// The identity of the directory the path names (links followed), or none.
std::optional<DirIdentity> dir_identity(const std::filesystem::path& path);

enum class BundleTarget : std::uint8_t { Missing, EmptyDir };

// Missing (nothing can be looked up at the path) or an empty directory;
// else "bundle path exists but is not a directory: {}" or "bundle directory
// must be empty: {}" (an entry that cannot be read counts); a listing that
// cannot be opened gives the system's error.
CmdResult<BundleTarget> ensure_empty_bundle_dir(const std::filesystem::path& dir);

// Clears what a run killed outright left of a bundle for `target`: its
// hidden sibling (a missing target) or the stage inside it (an empty
// target), with the entries it had moved up taken back out, each said on
// standard error. Stages of runs still going are left alone.
CmdResult<void> recover_interrupted_bundle(const std::filesystem::path& target);

class BundleStage {
 public:
  // Checks the target and creates the temporary directory (with the
  // target's missing parents for a missing target).
  static CmdResult<BundleStage> open(const std::filesystem::path& target);

  BundleStage(BundleStage&& other) noexcept = default;
  BundleStage& operator=(BundleStage&&) = delete;
  BundleStage(const BundleStage&) = delete;
  // The temporary directory and all in it are removed unless committed.
  ~BundleStage() = default;

  // The directory the bundle is written into.
  const std::filesystem::path& dir() const { return stage_->dir(); }
  // Directories a copy into the bundle must not enter: the temporary
  // directory and the target.
  const std::set<DirIdentity>& skipped() const { return skipped_; }

  // Moves the finished bundle into place.
  CmdResult<void> commit();

 private:
  BundleStage() = default;

  std::filesystem::path target_;
  std::optional<core::StagedFolder> stage_;  // set by open
  BundleTarget kind_ = BundleTarget::Missing;
  std::set<DirIdentity> skipped_;
};

}  // namespace qx::cli::support
