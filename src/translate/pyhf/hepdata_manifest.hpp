// The HEPData import manifest (which published records to fetch and which
// workspaces to materialise from each) with its readers, and the timing
// record of one dataset's import with its written form.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json/record.hpp"
#include "translate/pyhf/workspace.hpp"

namespace qx::translate::pyhf {

// One patched workspace to produce; every field may be none.
struct PatchMaterialization {
  std::optional<std::string> id;
  std::optional<std::string> patch_name;  // none: the patch set's first patch
  std::optional<std::string> bkgonly_filename;
  std::optional<std::string> patchset_filename;
};

// What to materialise from one dataset. An object without "bkgonly" asks
// for the background-only workspace.
struct MaterializeSpec {
  bool bkgonly = true;
  std::vector<PatchMaterialization> patches;
  std::optional<std::string> bkgonly_filename;
  std::optional<std::string> patchset_filename;
};

// One HEPData record to import. Without "materialize" nothing is requested
// (bkgonly false, no patches).
struct ManifestDataset {
  std::string id;
  std::optional<std::string> name;
  std::string doi;
  MaterializeSpec materialize{false, {}, std::nullopt, std::nullopt};
};

struct ManifestFile {
  std::vector<ManifestDataset> datasets;

  // Reads a manifest document; failures are JSON errors with a position.
  static core::CoreResult<ManifestFile> deserialize(std::string_view text);
};

// The durations of one dataset's import, in seconds.
struct HepdataImportTimings {
  double total_s = 0.0;
  double archive_prepare_s = 0.0;
  double download_s = 0.0;
  double extract_archive_s = 0.0;
  double extract_nested_archives_s = 0.0;
  double inspect_inputs_s = 0.0;
  double materialize_bkgonly_s = 0.0;
  double materialize_patches_s = 0.0;
  double materialize_total_s = 0.0;

  // The "timings" member of a dataset entry: an object of the nine numbers,
  // keys in ascending byte order, non-finite values as null.
  JsonValue to_value() const;
};

const core::json::Record<PatchMaterialization>& json_describe(core::json::Tag<PatchMaterialization>);
const core::json::Record<MaterializeSpec>& json_describe(core::json::Tag<MaterializeSpec>);
const core::json::Record<ManifestDataset>& json_describe(core::json::Tag<ManifestDataset>);
const core::json::Record<ManifestFile>& json_describe(core::json::Tag<ManifestFile>);

}  // namespace qx::translate::pyhf
