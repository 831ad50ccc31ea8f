// The HEPData import itself: per dataset, the prepared archive, the inputs
// found in it, the background-only copy "BkgOnly.json" and one patched
// workspace "patched__<id>.json" per requested patch, then the lock file; and
// the two listings (the catalog, and the patches of one direct dataset).
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "hepdata/clean.hpp"
#include "hepdata/extract.hpp"
#include "hepdata/http_fetcher.hpp"
#include "hepdata/records.hpp"
#include "hepdata/result.hpp"

namespace qx::hepdata {

// Refuses, before anything is touched, a dataset whose directory would not
// be one plain entry of the output and cache directories, and a patch whose
// id would put its file elsewhere than in the dataset's directory.
Result<void> check_output_names(std::span<const ManifestDataset> datasets);

// Refuses, before anything is touched, a file name of the bundle
// (`bkgonly_filename`, `patchset_filename`, of a dataset or a patch) that is
// neither a file name nor a path of plain names inside the archive.
Result<void> check_archive_names(std::span<const ManifestDataset> datasets);

// The workspaces an import of `datasets` (which have passed
// check_output_names) writes, relative to the output directory, in writing
// order: "<dataset>/BkgOnly.json" for a dataset that asks for it and
// "<dataset>/patched__<id>.json" for each of its patches.
std::vector<std::filesystem::path> dataset_output_files(std::span<const ManifestDataset> datasets);

struct ImportOptions {
  std::string source_mode;     // "curated" or "direct_doi"
  std::string manifest_label;  // the --manifest path, "embedded" or "direct"
  bool clean = false;
  bool offline = false;
  ExtractLimits limits;
  // Asked during downloads and extractions; true ends the run, with no
  // partial download or extraction left in the cache.
  std::function<bool()> cancelled;
  // Where a run with `clean` lists what it removed (none: not listed).
  std::vector<std::filesystem::path>* removed = nullptr;
};

// Runs the import of `datasets` in order and writes the lock file; returns
// the record of what was done. The workspaces are written out of sight (a
// hidden stage in the output directory) and moved into place together once
// every dataset has been materialised: a failure ends the run with no
// workspace written or replaced and no lock file (the cache keeps what was
// downloaded). A stage a killed run left is undone first.
Result<HepdataImportRecord> import_datasets(std::span<const ManifestDataset> datasets, const ImportPaths& paths,
                                            const ImportOptions& options, HttpFetcher& fetcher);

// The file names an import of `spec` looks for in the unpacked bundle: the
// background-only workspace when `bkgonly` or any patch, the patch set when
// any patch, each patch's own overrides.
std::set<std::string> wanted_input_names(const MaterializeSpec& spec, bool bkgonly, bool patchset);

// A dataset as the catalog listing shows it (no download, inputs or timings).
HepdataCatalogDataset catalog_dataset(const ManifestDataset& dataset);

// The patch listing of a direct dataset: its archive prepared in the cache,
// both inputs found, and every patch of the patch set listed under its name.
Result<HepdataCatalogDataset> list_dataset_patches(const ManifestDataset& dataset,
                                                   const std::filesystem::path& cache_dir, bool offline,
                                                   HttpFetcher& fetcher, const ExtractLimits& limits = {},
                                                   const std::function<bool()>& cancelled = {});

}  // namespace qx::hepdata
