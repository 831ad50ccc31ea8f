// Files, directories and links created below one root directory without
// ever passing through a symbolic link: every step opens the next directory
// relative to the one before with O_NOFOLLOW, so a link met on the way (one
// an archive made earlier, say) ends the operation instead of redirecting
// it. An existing entry in the last position is replaced, never written
// through; an existing directory there is an error.
//
// Internal to the HEPData area (archive extraction).
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "hepdata/result.hpp"

namespace qx::hepdata {

// An owned file descriptor.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& o) noexcept : fd_(o.release()) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();

  int get() const { return fd_; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_ = -1;
};

// A path below the root as its components: no empty, "." or ".." entries.
using RelPath = std::vector<std::string>;

class SafeTree {
 public:
  // Opens an existing directory as the root (following links in `root`
  // itself: the root is the caller's choice).
  static Result<SafeTree> open(const std::filesystem::path& root);

  // The directory at `rel` with its missing ancestors; empty: the root.
  Result<void> make_dirs(std::span<const std::string> rel);

  // A regular file at `rel` opened for writing, created or emptied; its
  // parent directories are made first.
  Result<UniqueFd> create_file(std::span<const std::string> rel);

  // A symbolic link at `rel` holding `target`, made only when the target is
  // relative and resolves inside the root through the links that exist now;
  // false (and nothing made) otherwise.
  Result<bool> make_symlink(std::span<const std::string> rel, std::string_view target);

  // A hard link at `rel` to the regular file at `existing`; false (nothing
  // made) when there is no regular file there.
  Result<bool> make_hardlink(std::span<const std::string> rel, std::span<const std::string> existing);

  // Whether `target`, read as a link's content in the directory `parent`,
  // resolves to a place inside the root: "..", met at the root, leaves it;
  // existing links on the way are followed as the system would.
  bool resolves_inside(std::span<const std::string> parent, std::string_view target) const;

  // The root as it was opened.
  const std::filesystem::path& root_path() const { return root_path_; }

  // The symbolic links made through this tree, in the order they were made.
  const std::vector<RelPath>& made_links() const { return made_links_; }

  // A link that resolved inside when it was made can point outside once a
  // later entry changes what its path passes through ("a -> b/.." made
  // before "b -> ."). Removes every link of `links` that resolves outside
  // now, again until none does, and returns the removed ones.
  Result<std::vector<RelPath>> remove_escaping_links(std::vector<RelPath> links);

 private:
  SafeTree(std::filesystem::path root, UniqueFd fd) : root_path_(std::move(root)), root_(std::move(fd)) {}

  // The directory at `rel`, made first when `create`.
  Result<UniqueFd> open_dir(std::span<const std::string> rel, bool create) const;
  // Removes a non-directory entry `leaf` of `dir`, if any.
  Result<void> clear_leaf(int dir, std::span<const std::string> rel) const;
  std::string describe(std::span<const std::string> rel) const;

  std::filesystem::path root_path_;
  UniqueFd root_;
  std::vector<RelPath> made_links_;
};

}  // namespace qx::hepdata
