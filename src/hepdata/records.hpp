// The records of the HEPData import: the archive record and the discovered
// inputs of a dataset, the lock file, and the two records the command
// prints (a catalog of datasets, or what an import materialised).
//
// Text forms: the lock file is written in declared member order; the printed
// records and the nested records inside them are generic JSON values, keys in
// ascending byte order (cli/documents/hepdata_records.hpp).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.hpp"
#include "hepdata/result.hpp"
#include "translate/pyhf/hepdata_manifest.hpp"

namespace qx::core::json {
class PrettyWriter;
}

namespace qx::hepdata {

using translate::pyhf::HepdataImportTimings;
using translate::pyhf::ManifestDataset;
using translate::pyhf::ManifestFile;
using translate::pyhf::MaterializeSpec;
using translate::pyhf::PatchMaterialization;

inline constexpr const char* kImportSchemaVersion = "tarvelin.hepdata_import.v1";
inline constexpr const char* kLockSchemaVersion = "tarvelin.hepdata_lock.v1";

// Where an archive came from.
struct HepdataArchiveInfo {
  std::string url;   // the dataset's doi text, as requested
  std::string mode;  // "cached" or "network"
  bool cached = false;
  std::string path;    // the archive file
  std::string sha256;  // of the archive file
};

// The inputs found in an unpacked bundle; what was not looked for is none
// (and the list empty).
struct HepdataDatasetFiles {
  std::optional<std::string> bkgonly_filename;
  std::optional<std::string> patchset_filename;
  std::vector<std::string> available_patch_names;
};

// One produced file. `sha256` is filled for the lock file only.
struct HepdataMaterializedFile {
  std::string kind;  // "bkgonly" or "patched"
  std::optional<std::string> patch_id;
  std::optional<std::string> patch_name;
  std::string path;
  std::string sha256;
};

struct HepdataLockDataset {
  std::string id;
  std::string name;
  std::string doi;
  HepdataArchiveInfo download;
  HepdataDatasetFiles inputs;
  std::vector<HepdataMaterializedFile> materialized;
};

struct HepdataLockFile {
  std::string schema_version = kLockSchemaVersion;
  std::string source_mode;
  std::string generated_by = "tarvelin import hepdata";
  std::vector<HepdataLockDataset> datasets;
};

// A dataset as the catalog listing shows it. `materialize` carries every
// patch with its id ("patch" when the manifest gives none).
struct HepdataCatalogDataset {
  std::string id;
  std::string name;
  std::string doi;
  std::optional<HepdataArchiveInfo> download;
  std::optional<HepdataDatasetFiles> inputs;
  std::optional<HepdataImportTimings> timings;
  MaterializeSpec materialize;
};

struct HepdataCatalogRecord {
  std::string schema_version = kImportSchemaVersion;
  std::string mode = "catalog";
  std::string source = "hepdata";
  std::string source_mode;  // "curated" or "direct_doi"
  std::string manifest;     // the manifest label
  std::vector<HepdataCatalogDataset> datasets;
};

struct HepdataImportDataset {
  std::string id;
  std::string name;
  std::string doi;
  HepdataArchiveInfo download;
  HepdataDatasetFiles inputs;
  std::optional<HepdataImportTimings> timings;
  std::vector<HepdataMaterializedFile> materialized;  // without digests
};

struct HepdataImportRecord {
  std::string schema_version = kImportSchemaVersion;
  std::string mode = "materialize";
  std::string source = "hepdata";
  std::string source_mode;
  std::string manifest;
  std::string out_dir;
  std::string cache_dir;
  std::string lock;
  std::vector<HepdataImportDataset> datasets;
};

// Generic JSON values of the nested records, with their omission rules.
core::json::Value archive_info_json(const HepdataArchiveInfo& info);
core::json::Value dataset_files_json(const HepdataDatasetFiles& files);

// The lock file's text: declared member order, no trailing line feed.
std::string lock_file_text(const HepdataLockFile& lock);

// Writes the lock file whole, its parent directory created first (a failure
// there is the bare I/O error); a write failure is "failed to write JSON
// file: {path}" caused by the I/O error.
Result<void> write_hepdata_lock_file(const std::filesystem::path& path, const HepdataLockFile& lock);

// Writes finished JSON text by the same rules.
Result<void> write_hepdata_json_text(const std::filesystem::path& path, std::string_view text);

// Writes a generic value as pretty JSON (keys in ascending byte order) by the
// same rules.
Result<void> write_hepdata_json_file(const std::filesystem::path& path, const core::json::Value& value);

// A path as record text (UTF-8; bytes that are not become U+FFFD).
std::string path_text(const std::filesystem::path& path);

// The name a record shows for a dataset: its name, or its id.
std::string display_name(const ManifestDataset& dataset);

// The id of a patch: its `id`, or "patch".
std::string patch_id(const PatchMaterialization& patch);

}  // namespace qx::hepdata
