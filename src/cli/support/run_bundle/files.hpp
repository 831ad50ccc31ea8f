// The building blocks of the run bundle writers (cli/support/run_bundle/run_bundle.hpp):
// copying files and directory trees into the bundle, the digests of the
// copies, and the two records written from the finished tree ("meta.json"
// and "manifest.json"). Digests are SHA-256 of a file's whole content, 64
// lower-case hexadecimal digits.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "cli/documents/repro_bundle.hpp"
#include "cli/support/errors.hpp"
#include "cli/support/run_bundle/stage.hpp"
#include "core/json/value.hpp"

namespace qx::cli::support {

// The extensions copied from a HistFactory export and from output
// directories.
inline constexpr std::array<std::string_view, 2> kExportExtensions = {"xml", "root"};
inline constexpr std::array<std::string_view, 6> kOutputExtensions = {"json", "csv", "tex", "pdf", "svg", "png"};

// Size and digest of the files in one bundle, each read once however often
// it is recorded. A file copied again is read anew.
class BundleDigests {
 public:
  struct Entry {
    std::uint64_t bytes = 0;
    std::string sha256;
  };
  CmdResult<Entry> of(const std::filesystem::path& file);
  void forget(const std::filesystem::path& file) { cache_.erase(file.native()); }

 private:
  std::map<std::string, Entry> cache_;
};

// The system's error for a failed file operation, as users see it.
std::unexpected<core::ErrorChain> fail_os(const std::error_code& ec);

// The digest of a file, or the system's error.
CmdResult<std::string> file_sha256(const std::filesystem::path& path);

// Creates the destination's parents (unless the parent is empty) and copies
// the file over any file there; the system's error on failure.
CmdResult<void> copy_file_creating_parent(const std::filesystem::path& source, const std::filesystem::path& destination,
                                          BundleDigests& digests);

// Whether the file name has an extension (the text after its last dot; a
// name whose only dot is its first character, and "..", have none) that is
// valid UTF-8 and, with ASCII letters lowered, one of `allowed`.
bool has_allowed_extension(const std::filesystem::path& path, std::span<const std::string_view> allowed);

// Copies the files with an allowed extension below `source` into
// `destination` with their relative layout, in path order, and returns the
// copies made. A source that cannot be looked up copies nothing; a listing
// that cannot be opened or a copy that fails is the system's error; entries
// that cannot be read are skipped. Directories are followed through links,
// but a directory in `skipped` (the bundle being built) is never entered,
// nor is any directory entered twice.
CmdResult<std::vector<std::filesystem::path>> copy_dir_into_bundle(const std::filesystem::path& source,
                                                                   const std::filesystem::path& destination,
                                                                   std::span<const std::string_view> allowed,
                                                                   const std::set<DirIdentity>& skipped,
                                                                   BundleDigests& digests);

// Every file below `dir`, depth first (no order imposed); empty when the
// directory cannot be looked up; a listing failure is the system's error.
CmdResult<std::vector<std::filesystem::path>> collect_bundle_files(const std::filesystem::path& dir);

// `path` without the leading components of `base`, or `path` whole when it
// does not start with them.
std::filesystem::path strip_prefix_or_whole(const std::filesystem::path& path, const std::filesystem::path& base);

// The directory whose .xml and .root files are copied for a combination XML:
// its parent, or "." when that is empty (a bare file name) or missing.
std::filesystem::path export_dir_of(const std::filesystem::path& combination_xml);

// Records `copy`, a file already in the bundle (nothing is copied), with its
// role, its source as the run gave it, its path relative to the bundle, size
// and digest. Fails with "expected bundle file for role={} but it does not
// exist: {}" when the copy is not an existing regular file.
CmdResult<void> add_bundle_file(std::vector<documents::RunBundleFileEntry>& list, std::string role,
                                const std::filesystem::path& source, const std::filesystem::path& bundle_dir,
                                const std::filesystem::path& copy, BundleDigests& digests);

// Writes the value as "meta.json" in the bundle directory (keys sorted, no
// trailing line feed).
CmdResult<void> write_bundle_meta_json(const std::filesystem::path& bundle_dir, const core::json::Value& value);

// Writes "manifest.json": {"bundle_version": 1, "files": [{"path", "bytes",
// "sha256"}, ...]} for every file of the bundle but those named
// "manifest.json", sorted by path text byte by byte.
CmdResult<void> write_bundle_manifest_json(const std::filesystem::path& bundle_dir, BundleDigests& digests);

// Milliseconds since the Unix epoch by the wall clock; a clock before the
// epoch fails.
CmdResult<std::uint64_t> bundle_clock_unix_ms();

}  // namespace qx::cli::support
