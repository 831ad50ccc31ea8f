// Generic JSON values of the HEPData records; see hepdata_records.hpp.
#include "cli/documents/hepdata_records.hpp"


#include "core/json/value_builders.hpp"
#include "core/unicode_space.hpp"

namespace qx::cli::documents {

namespace {

using core::json::Value;

// Builds Value trees from the HEPData records and from the command's flags, with small helpers for
// patches, written files and dataset ids shared by the public functions below. In the records an
// unset optional leaves its key out, whereas the direct-mode flags of the import's bundle
// arguments go through optional_string_value and keep their keys. Assignments need not follow the
// output order, as the schema_version written ahead of mode shows.
Value catalog_patch_json(const hepdata::PatchMaterialization& p) {
  Value out = Value::object();
  // The id is present even when the patch has none of its own: the text "patch" then stands in, so
  // two patches without ids show the same one.
  out["id"] = p.id.value_or("patch");
  if (p.patch_name) out["patch_name"] = *p.patch_name;
  if (p.bkgonly_filename) out["bkgonly_filename"] = *p.bkgonly_filename;
  if (p.patchset_filename) out["patchset_filename"] = *p.patchset_filename;
  return out;
}

Value catalog_materialize_json(const hepdata::MaterializeSpec& m) {
  Value out = Value::object();
  out["bkgonly"] = m.bkgonly;
  if (m.bkgonly_filename) out["bkgonly_filename"] = *m.bkgonly_filename;
  if (m.patchset_filename) out["patchset_filename"] = *m.patchset_filename;
  // The array is written even when there are no patches, so a reader finds [] and not a missing
  // key.
  Value patches = Value::array();
  for (const auto& p : m.patches) patches.push_back(catalog_patch_json(p));
  out["patches"] = std::move(patches);
  return out;
}

// Keeps the order of the datasets given and drops no duplicates; an empty span gives an empty
// array.
Value dataset_ids_json(std::span<const hepdata::ManifestDataset> datasets) {
  Value ids = Value::array();
  for (const auto& d : datasets) ids.push_back(d.id);
  return ids;
}

Value materialized_json(const hepdata::HepdataMaterializedFile& m) {
  Value out = Value::object();
  out["kind"] = m.kind;
  if (m.patch_id) out["patch_id"] = *m.patch_id;
  if (m.patch_name) out["patch_name"] = *m.patch_name;
  out["path"] = m.path;
  return out;
}

}  // namespace

// Describes what could be materialized: each dataset carries its materialize specification, and
// download and inputs appear just when they are known. The import record below writes those two
// unconditionally.
Value hepdata_catalog_record_json(const hepdata::HepdataCatalogRecord& record) {
  Value out = Value::object();
  out["schema_version"] = record.schema_version;
  out["mode"] = record.mode;
  out["source"] = record.source;
  out["source_mode"] = record.source_mode;
  out["manifest"] = record.manifest;
  Value datasets = Value::array();
  for (const auto& d : record.datasets) {
    Value entry = Value::object();
    entry["id"] = d.id;
    entry["name"] = d.name;
    entry["doi"] = d.doi;
    if (d.download) entry["download"] = hepdata::archive_info_json(*d.download);
    if (d.inputs) entry["inputs"] = hepdata::dataset_files_json(*d.inputs);
    if (d.timings) entry["timings"] = d.timings->to_value();
    entry["materialize"] = catalog_materialize_json(d.materialize);
    datasets.push_back(std::move(entry));
  }
  out["datasets"] = std::move(datasets);
  return out;
}

// Describes what an import produced: beside the members shared with the catalog record it names
// the output directory, cache directory and lock, and each dataset lists its written files under
// "materialized" in place of the specification "materialize".
Value hepdata_import_record_json(const hepdata::HepdataImportRecord& record) {
  Value out = Value::object();
  out["schema_version"] = record.schema_version;
  out["mode"] = record.mode;
  out["source"] = record.source;
  out["source_mode"] = record.source_mode;
  out["manifest"] = record.manifest;
  out["out_dir"] = record.out_dir;
  out["cache_dir"] = record.cache_dir;
  out["lock"] = record.lock;
  Value datasets = Value::array();
  for (const auto& d : record.datasets) {
    Value entry = Value::object();
    entry["id"] = d.id;
    entry["name"] = d.name;
    entry["doi"] = d.doi;
    entry["download"] = hepdata::archive_info_json(d.download);
    entry["inputs"] = hepdata::dataset_files_json(d.inputs);
    if (d.timings) entry["timings"] = d.timings->to_value();
    // A new array for each dataset, since the previous one was moved into its entry.
    Value materialized = Value::array();
    for (const auto& m : d.materialized) materialized.push_back(materialized_json(m));
    entry["materialized"] = std::move(materialized);
    datasets.push_back(std::move(entry));
  }
  out["datasets"] = std::move(datasets);
  return out;
}

// Fills in the arguments common to both modes first, then extends or overrides them for a direct
// import. `datasets` and `flags` are read in direct mode only.
Value hepdata_bundle_args(const std::string& manifest_label, bool direct, std::span<const std::string> dataset_flags,
                          const hepdata::DirectDoiFlags& flags, const std::filesystem::path& out_dir,
                          const std::filesystem::path& cache_dir, const std::filesystem::path& lock, bool clean,
                          bool offline, std::span<const hepdata::ManifestDataset> datasets) {
  Value out = Value::object();
  out["manifest"] = manifest_label;
  out["dataset"] = core::json::string_array(dataset_flags);
  out["out_dir"] = hepdata::path_text(out_dir);
  out["cache_dir"] = hepdata::path_text(cache_dir);
  out["lock"] = hepdata::path_text(lock);
  out["clean"] = clean;
  out["offline"] = offline;
  // For a manifest import the direct-mode keys, such as doi and patch, are therefore absent, not
  // null.
  if (!direct) return out;
  out["source_mode"] = "direct_doi";
  // Replaces the --dataset values stored above with the ids of the resolved datasets.
  out["dataset"] = dataset_ids_json(datasets);
  out["doi"] = core::json::optional_string_value(flags.doi);
  out["dataset_id"] = core::json::optional_string_value(flags.dataset_id);
  // Stays unset for a missing name and for one of nothing but spaces: "  My set " is recorded as
  // "My set", "   " like no name at all.
  std::optional<std::string> display;
  if (flags.display_name) {
    const std::string_view trimmed = core::trim_unicode_lenient(*flags.display_name);
    // The trimmed text is a view, so it is copied into a string of its own before it is kept.
    if (!trimmed.empty()) display = std::string(trimmed);
  }
  out["display_name"] = core::json::optional_string_value(display);
  out["bkgonly_filename"] = core::json::optional_string_value(flags.bkgonly_filename);
  out["patchset_filename"] = core::json::optional_string_value(flags.patchset_filename);
  out["patch"] = Value(flags.patch);
  return out;
}

// Records the ids of the datasets listed, not the flags that selected them, and sets "list" as a
// constant because this function serves the listing alone.
Value hepdata_catalog_bundle_args(const std::string& manifest_label,
                                  std::span<const hepdata::ManifestDataset> datasets) {
  Value out = Value::object();
  out["manifest"] = manifest_label;
  out["dataset"] = dataset_ids_json(datasets);
  out["list"] = true;
  return out;
}

Value hepdata_patch_list_bundle_args(std::span<const hepdata::ManifestDataset> datasets,
                                     const std::filesystem::path& cache_dir, bool offline) {
  Value out = Value::object();
  // The label and source mode are fixed here, so the function takes neither from its caller.
  out["manifest"] = "direct";
  out["source_mode"] = "direct_doi";
  out["dataset"] = dataset_ids_json(datasets);
  // front() on an empty span is undefined behaviour, which is why the caller must pass at least
  // one dataset. The ids above cover the whole span, the DOI just its first element.
  out["doi"] = datasets.front().doi;
  out["list_patches"] = true;
  out["cache_dir"] = hepdata::path_text(cache_dir);
  out["offline"] = offline;
  return out;
}

}  // namespace qx::cli::documents
