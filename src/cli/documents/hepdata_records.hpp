// The records `import hepdata` prints, as generic JSON values (keys in
// ascending byte order at every level): the catalog record of the two
// listings and the import record; and the arguments objects of the
// reproducibility bundles of the two listings and the import.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "core/json/value.hpp"
#include "hepdata/direct_doi.hpp"
#include "hepdata/records.hpp"

namespace qx::cli::documents {

core::json::Value hepdata_catalog_record_json(const hepdata::HepdataCatalogRecord& record);
core::json::Value hepdata_import_record_json(const hepdata::HepdataImportRecord& record);

// The arguments object of an import's bundle: the manifest label, the
// --dataset values (in direct mode the one dataset's id), the three paths in
// effect and the two flags; in direct mode also the source mode and the
// direct flags as given (the display name trimmed, null when blank).
core::json::Value hepdata_bundle_args(const std::string& manifest_label, bool direct,
                                      std::span<const std::string> dataset_flags, const hepdata::DirectDoiFlags& flags,
                                      const std::filesystem::path& out_dir, const std::filesystem::path& cache_dir,
                                      const std::filesystem::path& lock, bool clean, bool offline,
                                      std::span<const hepdata::ManifestDataset> datasets);

// The arguments object of the catalog listing's bundle: the manifest label,
// the listed datasets' ids and the --list flag.
core::json::Value hepdata_catalog_bundle_args(const std::string& manifest_label,
                                              std::span<const hepdata::ManifestDataset> datasets);

// The arguments object of the patch listing's bundle: the datasets' ids, the
// first (direct) dataset's DOI, the cache directory in effect and --offline.
// REQUIRES: `datasets` is not empty.
core::json::Value hepdata_patch_list_bundle_args(std::span<const hepdata::ManifestDataset> datasets,
                                                 const std::filesystem::path& cache_dir, bool offline);

}  // namespace qx::cli::documents
