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

// The output files of one dataset, by the names the import gives them.
struct DatasetOutputs {
  std::string slug;
  // file name in the dataset directory, and the digest the lock file
  // recorded for it (empty: none recorded)
  std::vector<std::pair<std::string, std::string>> files;
};

// The file name of a materialised output, or none for an entry that names
// no file the import writes.
std::optional<std::string> output_file_name(const core::json::Value& entry) {
  if (!entry.is_object()) return std::nullopt;
  const auto& m = entry.as_object();
  const auto kind = m.find(std::string_view("kind"));
  if (kind == m.end() || !kind->second.is_string()) return std::nullopt;
  if (kind->second.as_string() == "bkgonly") return std::string("BkgOnly.json");
  if (kind->second.as_string() != "patched") return std::nullopt;
  const auto id = m.find(std::string_view("patch_id"));
  if (id == m.end() || !id->second.is_string()) return std::nullopt;
  const std::string& text = id->second.as_string();
  if (text.empty() || text.find('/') != std::string::npos || text.find('\0') != std::string::npos) return std::nullopt;
  return "patched__" + text + ".json";
}

// What the lock file of an earlier run records as written: its datasets and
// their materialised files with their digests. A lock file that cannot be
// read as one records nothing.
std::vector<DatasetOutputs> outputs_in_lock(const fs::path& lock) {
  std::vector<DatasetOutputs> out;
  if (!is_plain_file(lock)) return out;
  auto bytes = core::read_file_bytes(lock);
  if (!bytes) return out;
  auto value = core::json::parse_value_bytes(*bytes);
  if (!value || !value->is_object()) return out;
  const auto& top = value->as_object();
  const auto version = top.find(std::string_view("schema_version"));
  const auto datasets = top.find(std::string_view("datasets"));
  if (version == top.end() || !version->second.is_string() || version->second.as_string() != kLockSchemaVersion ||
      datasets == top.end() || !datasets->second.is_array()) {
    return out;
  }
  for (const auto& d : datasets->second.as_array()) {
    if (!d.is_object()) continue;
    const auto& dm = d.as_object();
    const auto id = dm.find(std::string_view("id"));
    if (id == dm.end() || !id->second.is_string()) continue;
    auto slug = dataset_slug(id->second.as_string());
    if (!slug) continue;
    DatasetOutputs entry{*slug, {}};
    const auto materialized = dm.find(std::string_view("materialized"));
    if (materialized != dm.end() && materialized->second.is_array()) {
      for (const auto& m : materialized->second.as_array()) {
        auto name = output_file_name(m);
        if (!name) continue;
        const auto sha = m.as_object().find(std::string_view("sha256"));
        // A recorded entry without a digest cannot be told from a file put
        // there since: it stays.
        if (sha == m.as_object().end() || !sha->second.is_string()) continue;
        entry.files.emplace_back(std::move(*name), sha->second.as_string());
      }
    }
    out.push_back(std::move(entry));
  }
  return out;
}

// Whether `lock` reads as a lock file this command wrote.
bool is_lock_file(const fs::path& lock) {
  if (!is_plain_file(lock)) return false;
  auto bytes = core::read_file_bytes(lock);
  if (!bytes) return false;
  auto value = core::json::parse_value_bytes(*bytes);
  if (!value || !value->is_object()) return false;
  const auto& top = value->as_object();
  const auto version = top.find(std::string_view("schema_version"));
  return version != top.end() && version->second.is_string() && version->second.as_string() == kLockSchemaVersion;
}

// The outputs the import of `dataset` writes.
std::optional<DatasetOutputs> outputs_of(const ManifestDataset& dataset) {
  auto slug = dataset_slug(dataset.id);
  if (!slug) return std::nullopt;
  DatasetOutputs out{*slug, {}};
  if (dataset.materialize.bkgonly) out.files.emplace_back("BkgOnly.json", "");
  for (const auto& p : dataset.materialize.patches) out.files.emplace_back("patched__" + patch_id(p) + ".json", "");
  return out;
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
  // still hold what it wrote, and those this run writes again.
  std::vector<DatasetOutputs> outputs = outputs_in_lock(paths.lock);
  for (const auto& dataset : datasets) {
    if (auto o = outputs_of(dataset)) outputs.push_back(std::move(*o));
  }
  for (const auto& dataset : outputs) {
    const fs::path dir = paths.out_dir / dataset.slug;
    if (!is_plain_directory(dir)) continue;
    for (const auto& [name, digest] : dataset.files) {
      const fs::path file = dir / name;
      if (!is_plain_file(file)) continue;
      if (!digest.empty()) {
        auto now = hepdata_file_sha256(file);
        if (!now || *now != digest) continue;  // changed since it was written
      }
      remove.file(file);
    }
  }
  for (const auto& dataset : outputs) remove.directory_if_empty(paths.out_dir / dataset.slug);
  // The staged manifests of --bundle runs.
  remove.file(paths.out_dir / kDirectManifestName);
  remove.file(paths.out_dir / kEmbeddedManifestName);

  // The cache entries of the datasets imported now; other datasets' cached
  // archives are kept.
  for (const auto& dataset : datasets) {
    if (auto slug = dataset_slug(dataset.id)) remove_cache_entry(remove, paths.cache_dir / *slug, offline);
  }
  remove.file(paths.cache_dir / kDirectManifestName);

  if (is_lock_file(paths.lock)) remove.file(paths.lock);
  return removed;
}

}  // namespace qx::hepdata
