// Generic JSON values of the HEPData records; see hepdata_records.hpp.
#include "cli/documents/hepdata_records.hpp"

#include <nlohmann/json.hpp>

#include "core/unicode_space.hpp"

namespace qx::cli::documents {

namespace {

using nlohmann::json;

json optional_text(const std::optional<std::string>& text) { return text ? json(*text) : json(nullptr); }

json catalog_patch_json(const hepdata::PatchMaterialization& p) {
  json out = json::object();
  out["id"] = p.id.value_or("patch");
  if (p.patch_name) out["patch_name"] = *p.patch_name;
  if (p.bkgonly_filename) out["bkgonly_filename"] = *p.bkgonly_filename;
  if (p.patchset_filename) out["patchset_filename"] = *p.patchset_filename;
  return out;
}

json catalog_materialize_json(const hepdata::MaterializeSpec& m) {
  json out = json::object();
  out["bkgonly"] = m.bkgonly;
  if (m.bkgonly_filename) out["bkgonly_filename"] = *m.bkgonly_filename;
  if (m.patchset_filename) out["patchset_filename"] = *m.patchset_filename;
  json patches = json::array();
  for (const auto& p : m.patches) patches.push_back(catalog_patch_json(p));
  out["patches"] = std::move(patches);
  return out;
}

json dataset_ids_json(std::span<const hepdata::ManifestDataset> datasets) {
  json ids = json::array();
  for (const auto& d : datasets) ids.push_back(d.id);
  return ids;
}

json materialized_json(const hepdata::HepdataMaterializedFile& m) {
  json out = json::object();
  out["kind"] = m.kind;
  if (m.patch_id) out["patch_id"] = *m.patch_id;
  if (m.patch_name) out["patch_name"] = *m.patch_name;
  out["path"] = m.path;
  return out;
}

}  // namespace

json hepdata_catalog_record_json(const hepdata::HepdataCatalogRecord& record) {
  json out = json::object();
  out["schema_version"] = record.schema_version;
  out["mode"] = record.mode;
  out["source"] = record.source;
  out["source_mode"] = record.source_mode;
  out["manifest"] = record.manifest;
  json datasets = json::array();
  for (const auto& d : record.datasets) {
    json entry = json::object();
    entry["id"] = d.id;
    entry["name"] = d.name;
    entry["doi"] = d.doi;
    if (d.download) entry["download"] = hepdata::archive_info_json(*d.download);
    if (d.inputs) entry["inputs"] = hepdata::dataset_files_json(*d.inputs);
    if (d.timings) entry["timings"] = d.timings->to_json_value();
    entry["materialize"] = catalog_materialize_json(d.materialize);
    datasets.push_back(std::move(entry));
  }
  out["datasets"] = std::move(datasets);
  return out;
}

json hepdata_import_record_json(const hepdata::HepdataImportRecord& record) {
  json out = json::object();
  out["schema_version"] = record.schema_version;
  out["mode"] = record.mode;
  out["source"] = record.source;
  out["source_mode"] = record.source_mode;
  out["manifest"] = record.manifest;
  out["out_dir"] = record.out_dir;
  out["cache_dir"] = record.cache_dir;
  out["lock"] = record.lock;
  json datasets = json::array();
  for (const auto& d : record.datasets) {
    json entry = json::object();
    entry["id"] = d.id;
    entry["name"] = d.name;
    entry["doi"] = d.doi;
    entry["download"] = hepdata::archive_info_json(d.download);
    entry["inputs"] = hepdata::dataset_files_json(d.inputs);
    if (d.timings) entry["timings"] = d.timings->to_json_value();
    json materialized = json::array();
    for (const auto& m : d.materialized) materialized.push_back(materialized_json(m));
    entry["materialized"] = std::move(materialized);
    datasets.push_back(std::move(entry));
  }
  out["datasets"] = std::move(datasets);
  return out;
}

json hepdata_bundle_args(const std::string& manifest_label, bool direct, std::span<const std::string> dataset_flags,
                         const hepdata::DirectDoiFlags& flags, const std::filesystem::path& out_dir,
                         const std::filesystem::path& cache_dir, const std::filesystem::path& lock, bool clean,
                         bool offline, std::span<const hepdata::ManifestDataset> datasets) {
  json out = json::object();
  out["manifest"] = manifest_label;
  out["dataset"] = json(std::vector<std::string>(dataset_flags.begin(), dataset_flags.end()));
  out["out_dir"] = hepdata::path_text(out_dir);
  out["cache_dir"] = hepdata::path_text(cache_dir);
  out["lock"] = hepdata::path_text(lock);
  out["clean"] = clean;
  out["offline"] = offline;
  if (!direct) return out;
  out["source_mode"] = "direct_doi";
  out["dataset"] = dataset_ids_json(datasets);
  out["doi"] = optional_text(flags.doi);
  out["dataset_id"] = optional_text(flags.dataset_id);
  std::optional<std::string> display;
  if (flags.display_name) {
    const std::string_view trimmed = core::trim_unicode_lenient(*flags.display_name);
    if (!trimmed.empty()) display = std::string(trimmed);
  }
  out["display_name"] = optional_text(display);
  out["bkgonly_filename"] = optional_text(flags.bkgonly_filename);
  out["patchset_filename"] = optional_text(flags.patchset_filename);
  out["patch"] = json(flags.patch);
  return out;
}

json hepdata_catalog_bundle_args(const std::string& manifest_label,
                                 std::span<const hepdata::ManifestDataset> datasets) {
  json out = json::object();
  out["manifest"] = manifest_label;
  out["dataset"] = dataset_ids_json(datasets);
  out["list"] = true;
  return out;
}

json hepdata_patch_list_bundle_args(std::span<const hepdata::ManifestDataset> datasets,
                                    const std::filesystem::path& cache_dir, bool offline) {
  json out = json::object();
  out["manifest"] = "direct";
  out["source_mode"] = "direct_doi";
  out["dataset"] = dataset_ids_json(datasets);
  out["doi"] = datasets.front().doi;
  out["list_patches"] = true;
  out["cache_dir"] = hepdata::path_text(cache_dir);
  out["offline"] = offline;
  return out;
}

}  // namespace qx::cli::documents
