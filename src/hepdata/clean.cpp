// The removals of --clean; see clean.hpp.
#include "hepdata/clean.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <system_error>
#include <utility>

#include "core/files.hpp"
#include "core/json/value_reader.hpp"
#include "hepdata/catalog.hpp"
#include "hepdata/download.hpp"

namespace qx::hepdata {

namespace fs = std::filesystem;

namespace {

// The canonical form of a directory the program must never clean, or none.
std::optional<fs::path> canonical_or_none(const fs::path& p) {
  std::error_code ec;
  fs::path c = fs::canonical(p, ec);
  if (ec) return std::nullopt;
  return c;
}

std::optional<fs::path> home_directory() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return canonical_or_none(home);
  if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr) {
    return canonical_or_none(pw->pw_dir);
  }
  return std::nullopt;
}

// Whether `ancestor` is `path` or one of its ancestors (both canonical).
bool is_same_or_ancestor(const fs::path& ancestor, const fs::path& path) {
  auto a = ancestor.begin();
  auto p = path.begin();
  for (; a != ancestor.end(); ++a, ++p) {
    if (p == path.end() || *a != *p) return false;
  }
  return true;
}

}  // namespace

Result<void> check_cleanable(const fs::path& path) {
  std::error_code ec;
  const fs::file_status st = fs::symlink_status(path, ec);
  // Nothing there, or a link: removing it touches nothing else.
  if (ec || st.type() == fs::file_type::not_found || st.type() == fs::file_type::symlink) return {};
  const auto target = canonical_or_none(path);
  if (!target) return {};
  const auto refuse = [&](std::string_view what) {
    return fail_with("refusing to clean " + path_text(path) + ": it is " + std::string(what));
  };
  if (*target == target->root_path()) return refuse("the root directory");
  if (const auto home = home_directory(); home && *home == *target) return refuse("the home directory");
  if (const auto cwd = canonical_or_none(fs::current_path(ec)); cwd && is_same_or_ancestor(*target, *cwd)) {
    return refuse("the current directory or one of its ancestors");
  }
  return {};
}

namespace {

// A regular file (not a link, not a directory) at `p`.
bool is_plain_file(const fs::path& p) {
  std::error_code ec;
  return fs::symlink_status(p, ec).type() == fs::file_type::regular;
}

bool is_plain_directory(const fs::path& p) {
  std::error_code ec;
  return fs::symlink_status(p, ec).type() == fs::file_type::directory;
}

// Collects what --clean removes, so that the run can say what it removed.
struct Remover {
  std::vector<fs::path>& removed;

  void file(const fs::path& p) {
    std::error_code ec;
    if (is_plain_file(p) && fs::remove(p, ec)) removed.push_back(p);
  }
  // A directory the import made, with everything in it (an unpacked archive).
  void tree(const fs::path& p) {
    std::error_code ec;
    if (is_plain_directory(p) && fs::remove_all(p, ec) != static_cast<std::uintmax_t>(-1) && !ec) {
      removed.push_back(p);
    }
  }
  // A directory the import made, only when nothing else is left in it.
  void directory_if_empty(const fs::path& p) {
    std::error_code ec;
    if (is_plain_directory(p) && fs::is_empty(p, ec) && !ec && fs::remove(p, ec)) removed.push_back(p);
  }
};

// The file name of a materialised output, or none for an entry that names
// no file the import writes.
std::optional<std::string> output_file_name(const HepdataMaterializedFile& entry) {
  if (entry.kind == "bkgonly") return std::string("BkgOnly.json");
  if (entry.kind != "patched" || !entry.patch_id) return std::nullopt;
  const std::string& text = *entry.patch_id;
  if (text.empty() || text.find('/') != std::string::npos || text.find('\0') != std::string::npos) return std::nullopt;
  return "patched__" + text + ".json";
}

std::string text_member(const core::json::Value& v, std::string_view key) {
  const core::json::Value* m = v.find(key);
  return m != nullptr && m->is_string() ? m->as_string() : std::string();
}

std::optional<std::string> optional_text_member(const core::json::Value& v, std::string_view key) {
  const core::json::Value* m = v.find(key);
  if (m == nullptr || !m->is_string()) return std::nullopt;
  return m->as_string();
}

HepdataLockDataset lock_dataset_of(const core::json::Value& d) {
  HepdataLockDataset out;
  out.id = text_member(d, "id");
  out.name = text_member(d, "name");
  out.doi = text_member(d, "doi");
  if (const auto* download = d.find("download"); download != nullptr && download->is_object()) {
    out.download.url = text_member(*download, "url");
    out.download.mode = text_member(*download, "mode");
    const auto* cached = download->find("cached");
    out.download.cached = cached != nullptr && cached->is_boolean() && cached->as_bool();
    out.download.path = text_member(*download, "path");
    out.download.sha256 = text_member(*download, "sha256");
  }
  if (const auto* inputs = d.find("inputs"); inputs != nullptr && inputs->is_object()) {
    out.inputs.bkgonly_filename = optional_text_member(*inputs, "bkgonly_filename");
    out.inputs.patchset_filename = optional_text_member(*inputs, "patchset_filename");
    if (const auto* names = inputs->find("available_patch_names"); names != nullptr && names->is_array()) {
      for (const auto& n : names->as_array()) {
        if (n.is_string()) out.inputs.available_patch_names.push_back(n.as_string());
      }
    }
  }
  if (const auto* materialized = d.find("materialized"); materialized != nullptr && materialized->is_array()) {
    for (const auto& m : materialized->as_array()) {
      if (!m.is_object()) continue;
      out.materialized.push_back({text_member(m, "kind"), optional_text_member(m, "patch_id"),
                                  optional_text_member(m, "patch_name"), text_member(m, "path"),
                                  text_member(m, "sha256")});
    }
  }
  return out;
}

// The lock file of an earlier run, or none when `lock` does not read as one
// this command wrote.
std::optional<HepdataLockFile> read_lock_file(const fs::path& lock) {
  if (!is_plain_file(lock)) return std::nullopt;
  auto bytes = core::read_file_bytes(lock);
  if (!bytes) return std::nullopt;
  auto value = core::json::parse_value_bytes(*bytes);
  if (!value || !value->is_object() || text_member(*value, "schema_version") != kLockSchemaVersion) {
    return std::nullopt;
  }
  HepdataLockFile out;
  out.source_mode = text_member(*value, "source_mode");
  if (const auto* generated_by = value->find("generated_by"); generated_by != nullptr && generated_by->is_string()) {
    out.generated_by = generated_by->as_string();
  }
  if (const auto* datasets = value->find("datasets"); datasets != nullptr && datasets->is_array()) {
    for (const auto& d : datasets->as_array()) {
      if (d.is_object()) out.datasets.push_back(lock_dataset_of(d));
    }
  }
  return out;
}

bool exists_as_entry(const fs::path& p) {
  std::error_code ec;
  return fs::symlink_status(p, ec).type() != fs::file_type::not_found;
}

std::size_t entry_count(const HepdataLockFile& lock) {
  std::size_t n = 0;
  for (const auto& d : lock.datasets) n += d.materialized.size();
  return n;
}

// Removes the outputs the lock file records while they still hold what the
// import wrote (their recorded SHA-256), and returns the lock reduced to the
// entries whose files are still there: changed since, or not removable.
HepdataLockFile remove_recorded_outputs(Remover& remove, const fs::path& out_dir, HepdataLockFile lock) {
  std::vector<HepdataLockDataset> remaining;
  for (auto& dataset : lock.datasets) {
    auto slug = dataset_slug(dataset.id);
    if (!slug) continue;
    const fs::path dir = out_dir / *slug;
    std::vector<HepdataMaterializedFile> kept;
    for (auto& entry : dataset.materialized) {
      const auto name = output_file_name(entry);
      if (!name) continue;
      const fs::path file = dir / *name;
      if (!exists_as_entry(file)) continue;
      if (is_plain_file(file) && !entry.sha256.empty()) {
        if (auto now = hepdata_file_sha256(file); now && *now == entry.sha256) remove.file(file);
      }
      if (exists_as_entry(file)) kept.push_back(std::move(entry));
    }
    remove.directory_if_empty(dir);
    if (!kept.empty()) {
      dataset.materialized = std::move(kept);
      remaining.push_back(std::move(dataset));
    }
  }
  lock.datasets = std::move(remaining);
  return lock;
}

// A dataset's cache entry: its archive (kept when it is the offline
// source), the unpacked copy and unfinished downloads. Anything else a user
// put there stays, and so does the entry's directory then.
void remove_cache_entry(Remover& remove, const fs::path& dir, bool offline) {
  if (!is_plain_directory(dir)) return;
  if (!offline) remove.file(dir / "download");
  remove.tree(dir / "extracted");
  std::vector<fs::path> partial;
  std::error_code ec;
  for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    if (it->path().filename().string().starts_with(".download.partial.")) partial.push_back(it->path());
  }
  for (const fs::path& p : partial) remove.file(p);
  remove.directory_if_empty(dir);
}

}  // namespace

Result<std::vector<fs::path>> clean_import_outputs(const ImportPaths& paths, std::span<const ManifestDataset> datasets,
                                                   bool offline) {
  const bool separate_cache = paths.cache_dir != paths.out_dir;
  for (const fs::path* p : {&paths.out_dir, &paths.cache_dir, &paths.lock}) {
    if (p == &paths.cache_dir && !separate_cache) continue;
    if (auto ok = check_cleanable(*p); !ok) return std::unexpected(ok.error());
  }
  if (offline) {
    for (const auto& dataset : datasets) {
      if (auto ok = require_offline_source(dataset, paths.cache_dir); !ok) return std::unexpected(ok.error());
    }
  }
  std::vector<fs::path> removed;
  Remover remove{removed};

  // Dataset outputs: those the last run's lock file records, while they
  // still hold what it wrote. An output no lock file records, or one changed
  // since, stays, whichever dataset it belongs to: the import replaces it if
  // it gets that far.
  const std::optional<HepdataLockFile> lock = read_lock_file(paths.lock);
  std::optional<HepdataLockFile> remaining;
  if (lock) remaining = remove_recorded_outputs(remove, paths.out_dir, *lock);
  for (const auto& dataset : datasets) {
    if (auto slug = dataset_slug(dataset.id)) remove.directory_if_empty(paths.out_dir / *slug);
  }
  // The staged manifests of --bundle runs.
  remove.file(paths.out_dir / kDirectManifestName);
  remove.file(paths.out_dir / kEmbeddedManifestName);

  // The cache entries of the datasets imported now; other datasets' cached
  // archives are kept.
  for (const auto& dataset : datasets) {
    if (auto slug = dataset_slug(dataset.id)) remove_cache_entry(remove, paths.cache_dir / *slug, offline);
  }
  remove.file(paths.cache_dir / kDirectManifestName);

  // The lock file goes with the last output it records; while some remain it
  // records just those.
  if (remaining && remaining->datasets.empty()) {
    remove.file(paths.lock);
  } else if (remaining && entry_count(*remaining) != entry_count(*lock)) {
    (void)write_hepdata_lock_file(paths.lock, *remaining);
  }
  return removed;
}

}  // namespace qx::hepdata
