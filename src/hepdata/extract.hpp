// Unpacking of a downloaded HEPData bundle: the archive itself (ZIP, gzip-
// compressed tar or plain tar, told apart by trying them in that order) and
// the archives nested inside it.
//
// Nothing is ever written outside the destination D:
// - a ZIP member name with a root, a drive prefix or more ".." than depth is
//   refused ("refusing to extract zip member outside destination: {}");
// - a tar member path with any root, prefix or ".." is refused ("refusing to
//   extract path outside destination: {}"), which ends that tar attempt;
// - no write passes through a symbolic link, a link member is made only when
//   its target resolves inside D through the links already there, and a hard
//   link only to a regular file inside D; a link that a later member turned
//   outward is removed once the archive (and again once its nested archives)
//   are unpacked;
// - device, FIFO and socket members are skipped (with a warning);
// - owner, permission bits and extended attributes are never restored.
// Members, bytes per member and bytes in all are bounded (ExtractLimits,
// counted over the archive and its nested archives together); passing a bound
// is a final error that names it.
//
// An extraction can be narrowed to the file names a caller will read
// (ExtractBudget::want_only): other regular files are not written, except
// the nested-archive candidates of the outer archive, whose own members are
// narrowed the same way. A write that fails names the file it was writing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "hepdata/limits.hpp"
#include "hepdata/result.hpp"
#include "hepdata/safe_tree.hpp"

namespace qx::hepdata {

struct ExtractLimits {
  std::uint64_t max_members = kMaxArchiveMembers;
  std::uint64_t max_member_bytes = kMaxMemberBytes;
  std::uint64_t max_total_bytes = kMaxExtractedBytes;
};

// What one dataset's extraction has used of its limits, which members it
// writes, and whether it was asked to stop.
class ExtractBudget {
 public:
  explicit ExtractBudget(ExtractLimits limits = {}, std::function<bool()> cancelled = {})
      : limits_(limits), cancelled_(std::move(cancelled)) {}

  // Writes only regular files with one of these names (and, in the outer
  // archive, nested-archive candidates); directories are made only as the
  // parents of what is written. Without a call everything is written.
  void want_only(std::set<std::string> names) { wanted_ = std::move(names); }
  // Whether a regular file member named `leaf` is written; `outer` for a
  // member of the archive itself rather than of a nested one.
  bool wants_file(std::string_view leaf, bool outer) const;
  // Whether directory members are made as they come.
  bool makes_directories() const { return !wanted_; }
  // Member paths (relative to the outer destination, "/"-joined) that were
  // passed over, so that a nested archive whose unpacked name the archive
  // holds is left packed as if that member had been written.
  void note_skipped(std::string path) { skipped_.insert(std::move(path)); }
  bool was_skipped(const std::string& path) const { return skipped_.contains(path); }

  // Archives inside the bundle (paths relative to the outer destination,
  // "/"-joined) that were not looked into: passed over, in a format nested
  // archives are not unpacked from (ZIP, a compressed file that is no tar),
  // damaged, or nested deeper than the one level that is unpacked.
  void note_left_packed(std::string path) { left_packed_.insert(std::move(path)); }
  const std::set<std::string>& left_packed() const { return left_packed_; }
  // Where the nested archive being unpacked writes, relative to the outer
  // destination ("" or "a/b/"), so that its members can be noted.
  void set_nested_prefix(std::string prefix) { nested_prefix_ = std::move(prefix); }
  const std::string& nested_prefix() const { return nested_prefix_; }

  // "interrupted" once the caller's cancellation test says so (then final).
  Result<void> check_cancelled();

  Result<void> add_member();
  // A member about to be written, by its announced size.
  Result<void> check_member_size(std::string_view member, std::uint64_t announced);
  // Bytes written for a member; `member_total` counts the member so far.
  Result<void> add_bytes(std::string_view member, std::uint64_t member_total, std::uint64_t bytes);

  // Makes the failure being reported final (a write that failed: another
  // reader would meet the same disk).
  void stop() { exceeded_ = true; }

  // True once a limit was passed, a write failed or the caller cancelled:
  // later errors are final.
  bool exceeded() const { return exceeded_; }
  std::uint64_t members() const { return members_; }
  std::uint64_t bytes() const { return bytes_; }

 private:
  std::unexpected<core::ErrorChain> exceed(std::string message);

  ExtractLimits limits_;
  std::function<bool()> cancelled_;
  std::optional<std::set<std::string>> wanted_;
  std::set<std::string> skipped_;
  std::set<std::string> left_packed_;
  std::string nested_prefix_;
  std::uint64_t members_ = 0;
  std::uint64_t bytes_ = 0;
  bool exceeded_ = false;
};

// Unpacks `archive` into `dest` (created with its ancestors when missing).
// Fails with "unknown archive format: {archive}" when no reader takes it.
Result<void> extract_archive(const std::filesystem::path& archive, const std::filesystem::path& dest,
                             ExtractBudget& budget);

// The components of a tar member path below D, "." entries dropped (none:
// D itself); "refusing to extract path outside destination: {path}" for a
// root, a drive prefix or "..". "/" and "\" both separate components.
Result<RelPath> sanitize_tar_member_path(std::string_view member);

// The components of an accepted ZIP member name below D, with ".." that stay
// inside resolved ("a/../b" is "b"); none when the name is refused.
std::optional<RelPath> zip_member_path(std::string_view name);

// Unpacks every nested archive (".tgz", ".tar.gz", ".tar": a packed
// workspace such as "BkgOnly.json.tgz" or a packed folder such as
// "Likelihoods.tar.gz") found below `dir` next to itself, unless its name
// without the last extension already exists. One level per run; a nested
// archive that fails to unpack is left as it is, unless it passed a limit
// or holds a member that would land outside its folder (refused as in the
// outer archive).
// Fails on an I/O error of the walk. What is left packed is noted in the
// budget (ExtractBudget::left_packed).
Result<void> extract_nested_archives(const std::filesystem::path& dir, ExtractBudget& budget);

// Appends every regular file below `dir`, depth first in the order the file
// system lists them. Symbolic links are neither followed nor listed.
Result<void> collect_files_recursive(const std::filesystem::path& dir, std::vector<std::filesystem::path>& out);

}  // namespace qx::hepdata
