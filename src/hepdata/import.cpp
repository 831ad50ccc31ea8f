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

fs::path normal_absolute(const fs::path& p) {
  std::error_code ec;
  const fs::path abs = fs::absolute(p, ec);
  fs::path out = (ec ? p : abs).lexically_normal();
  if (!out.has_filename() && out.has_relative_path()) out = out.parent_path();  // "a/b/" as "a/b"
  return out;
}

// Removes `dir` with everything in it, except `keep` and the directories on
// the way to it when `keep` lies inside `dir`. Failures are ignored.
void remove_all_but(const fs::path& dir, const fs::path& keep) {
  std::error_code ec;
  const fs::path d = normal_absolute(dir);
  const fs::path k = normal_absolute(keep);
  if (!is_same_or_ancestor(d, k)) {
    fs::remove_all(dir, ec);
    return;
  }
  if (d == k || fs::is_symlink(fs::symlink_status(dir, ec))) return;
  std::vector<fs::path> entries;
  for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    entries.push_back(it->path());
  }
  for (const fs::path& e : entries) remove_all_but(e, keep);
}

// What the import made in the cache: each dataset's entry (only its
// unpacked copy and unfinished downloads when the cached archive is the
// offline source) and the staged manifest. Anything else is left alone.
void remove_cache_entries(const fs::path& cache_dir, std::span<const ManifestDataset> datasets, bool offline) {
  std::error_code ec;
  for (const auto& dataset : datasets) {
    auto slug = dataset_slug(dataset.id);
    if (!slug) continue;
    const fs::path dir = cache_dir / *slug;
    if (!offline) {
      fs::remove_all(dir, ec);
      continue;
    }
    fs::remove_all(dir / "extracted", ec);
    std::vector<fs::path> partial;
    for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
      if (it->path().filename().string().starts_with(".download.partial.")) partial.push_back(it->path());
    }
    for (const fs::path& p : partial) fs::remove(p, ec);
  }
  fs::remove(cache_dir / kDirectManifestName, ec);
}

}  // namespace

Result<void> clean_import_outputs(const ImportPaths& paths, std::span<const ManifestDataset> datasets, bool offline) {
  const bool separate_cache = paths.cache_dir != paths.out_dir;
  for (const fs::path* p : {&paths.out_dir, &paths.cache_dir, &paths.lock}) {
    if (p == &paths.cache_dir && !separate_cache) continue;
    if (auto ok = check_cleanable(*p); !ok) return ok;
  }
  if (offline) {
    for (const auto& dataset : datasets) {
      if (auto ok = require_offline_source(dataset, paths.cache_dir); !ok) return ok;
    }
  }
  std::error_code ec;
  remove_all_but(paths.out_dir, paths.cache_dir);
  remove_cache_entries(paths.cache_dir, datasets, offline);
  if (!fs::is_directory(fs::symlink_status(paths.lock, ec))) fs::remove(paths.lock, ec);
  return {};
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
    if (auto ok = clean_import_outputs(paths, datasets, options.offline); !ok) return std::unexpected(ok.error());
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
