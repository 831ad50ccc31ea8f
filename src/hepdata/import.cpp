// The import run and the listings; see import.hpp.
#include "hepdata/import.hpp"

#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <system_error>
#include <vector>

#include "core/files.hpp"
#include "core/json/value_reader.hpp"
#include "hepdata/catalog.hpp"
#include "hepdata/download.hpp"
#include "hepdata/inputs.hpp"
#include "translate/pyhf/patchset.hpp"

namespace qx::hepdata {

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

double import_seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

Result<void> make_dirs(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail_with(os_error_text(ec.value()));
  return {};
}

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

struct Located {
  fs::path path;
  std::string text;
};

Result<Located> locate(const fs::path& root, const std::string& name) {
  auto path = find_file_under(root, name);
  if (!path) return std::unexpected(path.error());
  return Located{*path, path_text(*path)};
}

Result<void> copy_bkgonly(const fs::path& from, const fs::path& to) {
  const auto context = [&] { return "failed to copy " + path_text(from) + " -> " + path_text(to); };
  auto bytes = core::read_file_bytes(from);
  if (!bytes) return std::unexpected(with_cause(context(), chain_of(bytes.error())));
  if (auto ok = core::write_file_atomic(to, *bytes); !ok) {
    return std::unexpected(with_cause(context(), chain_of(ok.error())));
  }
  return {};
}

// One patched workspace: its inputs found again, the patch applied, the
// result written.
Result<void> write_patched(const fs::path& extracted, const ManifestDataset& dataset, const PatchMaterialization& patch,
                           const fs::path& out) {
  const std::string bkgonly_name =
      patch.bkgonly_filename.value_or(dataset.materialize.bkgonly_filename.value_or(kDefaultBkgonlyFilename));
  const std::string patchset_name =
      patch.patchset_filename.value_or(dataset.materialize.patchset_filename.value_or(kDefaultPatchsetFilename));
  auto bkgonly = locate(extracted, bkgonly_name);
  if (!bkgonly) return std::unexpected(bkgonly.error());
  auto patchset_path = locate(extracted, patchset_name);
  if (!patchset_path) return std::unexpected(patchset_path.error());

  auto bytes = core::read_file_bytes(bkgonly->path);
  if (!bytes) return std::unexpected(chain_of(bytes.error()));
  auto workspace = core::json::parse_value_bytes(*bytes);
  bytes->clear();
  bytes->shrink_to_fit();
  if (!workspace) {
    return std::unexpected(with_cause("failed to parse JSON workspace: " + bkgonly->text, chain_of(workspace.error())));
  }
  auto patchset = translate::pyhf::PatchSet::deserialize(patchset_path->path);
  if (!patchset) return std::unexpected(patchset.error());
  std::optional<std::string_view> name;
  if (patch.patch_name) name = *patch.patch_name;
  auto patched = patchset->apply(std::move(*workspace), name);
  if (!patched) return std::unexpected(core::ErrorChain::from(patched.error()));
  return write_hepdata_json_file(out, *patched);
}

}  // namespace

ImportPaths import_paths(const fs::path& out_dir, const std::optional<fs::path>& cache_dir,
                         const std::optional<fs::path>& lock) {
  return ImportPaths{out_dir, cache_dir.value_or(out_dir / "_cache"), lock.value_or(out_dir / "workspaces.lock.json")};
}

Result<void> check_output_names(std::span<const ManifestDataset> datasets) {
  for (const auto& d : datasets) {
    if (auto slug = dataset_slug(d.id); !slug) return std::unexpected(slug.error());
    for (const auto& p : d.materialize.patches) {
      const std::string id = patch_id(p);
      if (id.find('/') != std::string::npos || id.find('\0') != std::string::npos) {
        return fail_with("refusing patch id '" + id + "' of HEPData dataset '" + d.id +
                         "': a patch id must not hold a path separator");
      }
    }
  }
  return {};
}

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

HepdataCatalogDataset catalog_dataset(const ManifestDataset& dataset) {
  HepdataCatalogDataset out;
  out.id = dataset.id;
  out.name = display_name(dataset);
  out.doi = dataset.doi;
  out.materialize = dataset.materialize;
  for (auto& p : out.materialize.patches) p.id = patch_id(p);
  return out;
}

Result<HepdataCatalogDataset> list_dataset_patches(const ManifestDataset& dataset, const fs::path& cache_dir,
                                                   bool offline, HttpFetcher& fetcher, const ExtractLimits& limits) {
  const auto start = Clock::now();
  auto prepared = download_hepdata_archive(dataset, cache_dir, offline, fetcher, limits);
  if (!prepared) return std::unexpected(prepared.error());
  const auto inspect_start = Clock::now();
  auto inputs = inspect_dataset_inputs(prepared->extracted_dir, dataset.materialize, true, true);
  if (!inputs) return std::unexpected(inputs.error());
  HepdataImportTimings timings = prepared->timings;
  timings.inspect_inputs_s = import_seconds_since(inspect_start);
  timings.total_s = import_seconds_since(start);

  HepdataCatalogDataset out;
  out.id = dataset.id;
  out.name = display_name(dataset);
  out.doi = dataset.doi;
  out.download = prepared->archive;
  out.timings = timings;
  out.materialize.bkgonly = dataset.materialize.bkgonly;
  out.materialize.bkgonly_filename = inputs->bkgonly_filename;
  out.materialize.patchset_filename = inputs->patchset_filename;
  for (const auto& name : inputs->available_patch_names) {
    PatchMaterialization p;
    p.id = name;
    p.patch_name = name;
    out.materialize.patches.push_back(std::move(p));
  }
  out.inputs = std::move(*inputs);
  return out;
}

Result<HepdataImportRecord> import_datasets(std::span<const ManifestDataset> datasets, const ImportPaths& paths,
                                            const ImportOptions& options, HttpFetcher& fetcher) {
  if (options.clean) {
    auto removed = clean_import_outputs(paths, datasets, options.offline);
    if (!removed) return std::unexpected(removed.error());
    if (options.removed != nullptr) *options.removed = std::move(*removed);
  }
  if (auto ok = make_dirs(paths.out_dir); !ok) return std::unexpected(ok.error());
  if (auto ok = make_dirs(paths.cache_dir); !ok) return std::unexpected(ok.error());
  if (const fs::path parent = paths.lock.parent_path(); !parent.empty()) {
    if (auto ok = make_dirs(parent); !ok) return std::unexpected(ok.error());
  }

  HepdataLockFile lock;
  lock.source_mode = options.source_mode;
  HepdataImportRecord record;
  record.source_mode = options.source_mode;
  record.manifest = options.manifest_label;
  record.out_dir = path_text(paths.out_dir);
  record.cache_dir = path_text(paths.cache_dir);
  record.lock = path_text(paths.lock);

  for (const auto& dataset : datasets) {
    const auto start = Clock::now();
    auto slug = dataset_slug(dataset.id);
    if (!slug) return std::unexpected(slug.error());
    const fs::path dataset_dir = paths.out_dir / *slug;
    if (auto ok = make_dirs(dataset_dir); !ok) return std::unexpected(ok.error());

    auto prepared = download_hepdata_archive(dataset, paths.cache_dir, options.offline, fetcher, options.limits);
    if (!prepared) return std::unexpected(prepared.error());
    HepdataImportTimings timings = prepared->timings;
    const fs::path& extracted = prepared->extracted_dir;
    const MaterializeSpec& spec = dataset.materialize;
    const bool has_patches = !spec.patches.empty();

    const auto inspect_start = Clock::now();
    auto inputs = inspect_dataset_inputs(extracted, spec, spec.bkgonly || has_patches, has_patches);
    if (!inputs) return std::unexpected(inputs.error());
    timings.inspect_inputs_s = import_seconds_since(inspect_start);

    std::vector<HepdataMaterializedFile> produced;
    if (spec.bkgonly) {
      const auto bkgonly_start = Clock::now();
      auto source = locate(extracted, spec.bkgonly_filename.value_or(kDefaultBkgonlyFilename));
      if (!source) return std::unexpected(source.error());
      const fs::path out = dataset_dir / "BkgOnly.json";
      if (auto ok = copy_bkgonly(source->path, out); !ok) return std::unexpected(ok.error());
      timings.materialize_bkgonly_s = import_seconds_since(bkgonly_start);
      auto digest = hepdata_file_sha256(out);
      if (!digest) return std::unexpected(digest.error());
      produced.push_back({"bkgonly", std::nullopt, std::nullopt, path_text(out), std::move(*digest)});
    }

    const auto patches_start = Clock::now();
    for (const auto& patch : spec.patches) {
      const std::string id = patch_id(patch);
      const fs::path out = dataset_dir / ("patched__" + id + ".json");
      if (auto ok = write_patched(extracted, dataset, patch, out); !ok) return std::unexpected(ok.error());
      auto digest = hepdata_file_sha256(out);
      if (!digest) return std::unexpected(digest.error());
      produced.push_back({"patched", id, patch.patch_name, path_text(out), std::move(*digest)});
    }
    if (has_patches) timings.materialize_patches_s = import_seconds_since(patches_start);
    timings.total_s = import_seconds_since(start);
    timings.materialize_total_s = timings.materialize_bkgonly_s + timings.materialize_patches_s;

    lock.datasets.push_back({dataset.id, display_name(dataset), dataset.doi, prepared->archive, *inputs, produced});
    for (auto& entry : produced) entry.sha256.clear();
    record.datasets.push_back(
        {dataset.id, display_name(dataset), dataset.doi, prepared->archive, std::move(*inputs), timings, produced});
  }

  if (auto ok = write_hepdata_lock_file(paths.lock, lock); !ok) return std::unexpected(ok.error());
  return record;
}

}  // namespace qx::hepdata
