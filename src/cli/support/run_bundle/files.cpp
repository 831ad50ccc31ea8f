// Copies, digests and records of the run bundle; see bundle_files.hpp.
#include "cli/support/run_bundle/files.hpp"

#include <algorithm>
#include <chrono>
#include <system_error>

#include "core/files.hpp"
#include "core/json/writer.hpp"
#include "core/sha256.hpp"
#include "core/text_utf8.hpp"
#include "pipeline/paths.hpp"

namespace qx::cli::support {

namespace fs = std::filesystem;
using pipeline::display;
using pipeline::is_existing_dir;
using pipeline::is_existing_file;

std::unexpected<core::ErrorChain> fail_os(const std::error_code& ec) {
  // Only the error number is passed on, not its category, so the code has to hold a system errno,
  // as those of the std::filesystem calls here do.
  return cmd_fail(core::IoError::from_errno(ec.value()).message);
}

CmdResult<std::string> file_sha256(const fs::path& path) {
  auto digest = core::sha256_file_hex(path);
  if (!digest) return cmd_fail(digest.error());
  return std::move(*digest);
}

// Entries are keyed by the path's exact text, so two spellings of one file are read and held
// apart. Only successes are stored; a file that failed is tried again on the next call.
CmdResult<BundleDigests::Entry> BundleDigests::of(const fs::path& file) {
  if (auto it = cache_.find(file.native()); it != cache_.end()) return it->second;
  std::error_code ec;
  const std::uintmax_t bytes = fs::file_size(file, ec);
  if (ec) return fail_os(ec);
  auto digest = file_sha256(file);
  if (!digest) return std::unexpected(digest.error());
  Entry entry{static_cast<std::uint64_t>(bytes), std::move(*digest)};
  cache_.emplace(file.native(), entry);
  return entry;
}

CmdResult<void> copy_file_creating_parent(const fs::path& source, const fs::path& destination, BundleDigests& digests) {
  std::error_code ec;
  if (const fs::path parent = destination.parent_path(); !parent.empty()) {
    fs::create_directories(parent, ec);
    if (ec) return fail_os(ec);
  }
  // The old digest is dropped before the copy starts, so even a copy that fails part way leaves no
  // entry for content that may be gone.
  digests.forget(destination);
  fs::copy_file(source, destination, fs::copy_options::overwrite_existing, ec);
  if (ec) return fail_os(ec);
  return {};
}

bool has_allowed_extension(const fs::path& path, std::span<const std::string_view> allowed) {
  const std::string name = path.filename().native();
  if (name.empty() || name == "..") return false;
  const std::size_t dot = name.rfind('.');
  // `fit.tar.JSON` gives `JSON`, lowered below to `json`; `.root` has its only dot at position 0
  // and is refused, as is a name without a dot.
  if (dot == std::string::npos || dot == 0) return false;
  std::string ext = name.substr(dot + 1);
  if (!core::is_well_formed_utf8(ext)) return false;
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return std::find(allowed.begin(), allowed.end(), ext) != allowed.end();
}

namespace {

// The state of one copy_dir_into_bundle call, shared by the recursion: `entered` grows over the
// whole tree, so a directory reached by two routes is copied under the first one only, and
// `copied` collects the targets in the order they are made.
struct CopyWalk {
  std::span<const std::string_view> allowed;
  const std::set<DirIdentity>& skipped;
  BundleDigests& digests;
  std::set<DirIdentity> entered;
  std::vector<fs::path> copied;

  CmdResult<void> copy(const fs::path& source, const fs::path& destination) {
    std::error_code ec;
    fs::directory_iterator it(source, ec);
    if (ec) return fail_os(ec);
    std::vector<fs::path> entries;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      entries.push_back(it->path());
    }
    // The system lists a directory in no fixed order. Sorting settles which of two links to one
    // directory is entered first, and so where its files land.
    std::stable_sort(entries.begin(), entries.end());
    for (const fs::path& entry : entries) {
      const fs::path relative = entry.filename();
      if (is_existing_dir(entry)) {
        if (!enter(entry)) continue;
        if (auto ok = copy(entry, destination / relative); !ok) return ok;
        continue;
      }
      if (!has_allowed_extension(entry, allowed)) continue;
      const fs::path target = destination / relative;
      if (auto ok = copy_file_creating_parent(entry, target, digests); !ok) return ok;
      copied.push_back(target);
    }
    return {};
  }

  // Whether the directory may be walked: not the bundle, not seen before.
  bool enter(const fs::path& dir) {
    const auto id = dir_identity(dir);
    // A directory without an identity cannot be checked against either set, so it is passed over.
    if (!id) return false;
    if (skipped.contains(*id)) return false;
    return entered.insert(*id).second;
  }
};

}  // namespace

CmdResult<std::vector<fs::path>> copy_dir_into_bundle(const fs::path& source, const fs::path& destination,
                                                      std::span<const std::string_view> allowed,
                                                      const std::set<DirIdentity>& skipped, BundleDigests& digests) {
  std::error_code ec;
  (void)fs::status(source, ec);
  if (ec) return std::vector<fs::path>{};
  CopyWalk walk{allowed, skipped, digests, {}, {}};
  // Entering the source first puts it in `entered`, so a link further down that leads back to it
  // is not followed. A source that exists but is no directory goes on to copy(), where opening the
  // listing fails with the system's error.
  if (!walk.enter(source) && is_existing_dir(source)) return std::vector<fs::path>{};
  if (auto ok = walk.copy(source, destination); !ok) return std::unexpected(ok.error());
  return std::move(walk.copied);
}

CmdResult<std::vector<fs::path>> collect_bundle_files(const fs::path& dir) {
  std::vector<fs::path> files;
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(dir, ec))) return files;
  std::vector<fs::path> pending{dir};
  while (!pending.empty()) {
    const fs::path current = std::move(pending.back());
    pending.pop_back();
    fs::directory_iterator it(current, ec);
    if (ec) return fail_os(ec);
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) return fail_os(ec);
      const bool is_dir = it->is_directory(ec);
      if (ec) return fail_os(ec);
      (is_dir ? pending : files).push_back(it->path());
    }
    // A failed increment turns the iterator into the end iterator, so the loop stops before its
    // own check. The error is caught here, and a partial listing is not returned as a full one.
    if (ec) return fail_os(ec);
  }
  return files;
}

// Compares component by component as text, with no links resolved: `/b/inputs/a.xml` without `/b/`
// is `inputs/a.xml`, while `/b2/a.xml` does not start with `/b` and comes back whole. Equal paths
// give an empty path.
fs::path strip_prefix_or_whole(const fs::path& path, const fs::path& base) {
  auto p = path.begin();
  for (const fs::path& part : base) {
    if (part.empty()) continue;  // the trailing empty element of "a/"
    if (p == path.end() || *p != part) return path;
    ++p;
  }
  fs::path rest;
  for (; p != path.end(); ++p) {
    if (!p->empty()) rest /= *p;
  }
  return rest;
}

fs::path export_dir_of(const fs::path& combination_xml) {
  fs::path dir = pipeline::parent_or_dot(combination_xml);
  if (dir.empty()) dir = ".";
  return dir;
}

CmdResult<void> write_bundle_meta_json(const fs::path& bundle_dir, const core::json::Value& value) {
  auto ok = core::write_file_atomic(bundle_dir / "meta.json", core::json::json_to_string_pretty(value));
  if (!ok) return cmd_fail(ok.error());
  return {};
}

// Has to run after the other files are written, since it lists what is on disk. Digests already
// taken are reused from the cache, so a bundle file must not be rewritten once of() has read it,
// except through copy_file_creating_parent, which forgets the old entry.
CmdResult<void> write_bundle_manifest_json(const fs::path& bundle_dir, BundleDigests& digests) {
  auto files = collect_bundle_files(bundle_dir);
  if (!files) return std::unexpected(files.error());
  documents::ReproBundleManifest manifest;
  manifest.bundle_version = 1;
  for (const fs::path& file : *files) {
    if (file.filename() == "manifest.json") continue;
    auto entry = digests.of(file);
    if (!entry) return std::unexpected(entry.error());
    manifest.files.push_back({display(strip_prefix_or_whole(file, bundle_dir)), entry->bytes, entry->sha256});
  }
  // Directory order varies, so the sort is what gives equal trees equal manifests. It goes by
  // text, not by component: `outputs/run.json` comes before `outputs/run/fit.json` because `.` is
  // less than `/`.
  std::stable_sort(manifest.files.begin(), manifest.files.end(),
                   [](const auto& a, const auto& b) { return a.path < b.path; });
  auto ok = core::write_file_atomic(bundle_dir / "manifest.json", manifest.to_json_pretty());
  if (!ok) return cmd_fail(ok.error());
  return {};
}

CmdResult<void> add_bundle_file(std::vector<documents::RunBundleFileEntry>& list, std::string role,
                                const fs::path& source, const fs::path& bundle_dir, const fs::path& copy,
                                BundleDigests& digests) {
  if (!is_existing_file(copy)) {
    return cmd_fail("expected bundle file for role=" + role + " but it does not exist: " + display(copy));
  }
  auto entry = digests.of(copy);
  if (!entry) return std::unexpected(entry.error());
  list.push_back(documents::RunBundleFileEntry{
      std::move(role), display(source), display(strip_prefix_or_whole(copy, bundle_dir)), entry->bytes, entry->sha256});
  return {};
}

CmdResult<std::uint64_t> bundle_clock_unix_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  // Checked before the cast, as a negative count would turn into a huge unsigned number. The
  // conversion to milliseconds drops the fraction: 1.9 ms becomes 1.
  if (since.count() < 0) return cmd_fail("system clock is before the Unix epoch");
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

}  // namespace qx::cli::support
