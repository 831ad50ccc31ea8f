// The HEPData import itself: per dataset, the prepared archive, the inputs
// found in it, the background-only copy "BkgOnly.json" and one patched
// workspace "patched__<id>.json" per requested patch, then the lock file; and
// the two listings (the catalog, and the patches of one direct dataset).
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "hepdata/extract.hpp"
#include "hepdata/http_fetcher.hpp"
#include "hepdata/records.hpp"
#include "hepdata/result.hpp"

namespace qx::hepdata {

// The paths of an import: the cache directory defaults to
// <out_dir>/_cache, the lock file to <out_dir>/workspaces.lock.json.
struct ImportPaths {
  std::filesystem::path out_dir;
  std::filesystem::path cache_dir;
  std::filesystem::path lock;
};
ImportPaths import_paths(const std::filesystem::path& out_dir, const std::optional<std::filesystem::path>& cache_dir,
                         const std::optional<std::filesystem::path>& lock);

// Refuses, before anything is touched, a dataset whose directory would not
// be one plain entry of the output and cache directories, and a patch whose
// id would put its file elsewhere than in the dataset's directory.
Result<void> check_output_names(std::span<const ManifestDataset> datasets);

// Refuses to remove the root directory, the home directory, the current
// directory or any of its ancestors ("refusing to clean {path}: ...").
Result<void> check_cleanable(const std::filesystem::path& path);

// What --clean removes: only what the import writes. In the output
// directory, the dataset outputs ("BkgOnly.json", "patched__<id>.json") that
// the lock file of the last run records and that still hold what it
// recorded, those of `datasets`, each dataset directory left empty by that,
// and the staged manifests; in the cache directory, each dataset's archive
// (kept with `offline`), unpacked copy and unfinished downloads, the entry
// when that leaves it empty, and the staged manifest; and the lock file when
// it reads as one. Everything else stays: other files and directories,
// other datasets' cache entries. The three paths are checked first, and
// with `offline` every dataset's cached archive must exist (the download
// step's failure otherwise). Nothing is removed when a check fails; a
// removal that fails is ignored. Returns what was removed, in that order.
Result<std::vector<std::filesystem::path>> clean_import_outputs(const ImportPaths& paths,
                                                                std::span<const ManifestDataset> datasets,
                                                                bool offline);

struct ImportOptions {
  std::string source_mode;     // "curated" or "direct_doi"
  std::string manifest_label;  // the --manifest path, "embedded" or "direct"
  bool clean = false;
  bool offline = false;
  ExtractLimits limits;
  // Where a run with `clean` lists what it removed (none: not listed).
  std::vector<std::filesystem::path>* removed = nullptr;
};

// Runs the import of `datasets` in order and writes the lock file; returns
// the record of what was done. A failure ends the run: files already written
// stay, the lock file is not written.
Result<HepdataImportRecord> import_datasets(std::span<const ManifestDataset> datasets, const ImportPaths& paths,
                                            const ImportOptions& options, HttpFetcher& fetcher);

// A dataset as the catalog listing shows it (no download, inputs or timings).
HepdataCatalogDataset catalog_dataset(const ManifestDataset& dataset);

// The patch listing of a direct dataset: its archive prepared in the cache,
// both inputs found, and every patch of the patch set listed under its name.
Result<HepdataCatalogDataset> list_dataset_patches(const ManifestDataset& dataset,
                                                   const std::filesystem::path& cache_dir, bool offline,
                                                   HttpFetcher& fetcher, const ExtractLimits& limits = {});

}  // namespace qx::hepdata
