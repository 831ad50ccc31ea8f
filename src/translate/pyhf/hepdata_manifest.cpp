// HEPData manifest records and the import timings; see hepdata_manifest.hpp.
#include "translate/pyhf/hepdata_manifest.hpp"


#include "core/json/document.hpp"
#include "core/json/value_builders.hpp"

namespace qx::translate::pyhf {

namespace json = core::json;

// The tag argument is unnamed and carries no data; its type alone selects the overload. The record
// is a function-local static, built on the first call and kept until the program ends, so the
// returned reference stays valid for callers.
const json::Record<PatchMaterialization>& json_describe(json::Tag<PatchMaterialization>) {
  static const auto r = json::record<PatchMaterialization>("struct PatchMaterialization")
                            .field("id", &PatchMaterialization::id)
                            .field("patch_name", &PatchMaterialization::patch_name)
                            .field("bkgonly_filename", &PatchMaterialization::bkgonly_filename)
                            .field("patchset_filename", &PatchMaterialization::patchset_filename);
  return r;
}

// The two keys with a stated default differ: a missing "bkgonly" reads as true and a missing
// "patches" as an empty list. An empty object therefore asks for the background-only workspace and
// no patches.
const json::Record<MaterializeSpec>& json_describe(json::Tag<MaterializeSpec>) {
  static const auto r = json::record<MaterializeSpec>("struct MaterializeSpec")
                            .field("bkgonly", &MaterializeSpec::bkgonly, json::default_to(true))
                            .field("patches", &MaterializeSpec::patches, json::defaulted)
                            .field("bkgonly_filename", &MaterializeSpec::bkgonly_filename)
                            .field("patchset_filename", &MaterializeSpec::patchset_filename);
  return r;
}

const json::Record<ManifestDataset>& json_describe(json::Tag<ManifestDataset>) {
  // The default for a missing "materialize" is spelled out with bkgonly false, because a
  // default-constructed MaterializeSpec has it true and would request a workspace nobody asked
  // for. So no "materialize" key requests nothing, while an empty object under that key requests
  // the background-only workspace.
  static const auto r = json::record<ManifestDataset>("struct ManifestDataset")
                            .field("id", &ManifestDataset::id)
                            .field("name", &ManifestDataset::name)
                            .field("doi", &ManifestDataset::doi)
                            .field("materialize", &ManifestDataset::materialize,
                                   json::default_to(MaterializeSpec{false, {}, std::nullopt, std::nullopt}));
  return r;
}

const json::Record<ManifestFile>& json_describe(json::Tag<ManifestFile>) {
  // No default is given for "datasets", unlike "patches" above.
  static const auto r = json::record<ManifestFile>("struct ManifestFile").field("datasets", &ManifestFile::datasets);
  return r;
}

core::CoreResult<ManifestFile> ManifestFile::deserialize(std::string_view text) {
  return json::from_json_text<ManifestFile>(text);
}

// Each duration is written as stored. The totals are not computed here from their parts, so
// whoever fills the struct must set total_s and materialize_total_s too.
JsonValue HepdataImportTimings::to_value() const {
  JsonValue out = JsonValue::object();
  out["total_s"] = json::f64_value(total_s);
  out["archive_prepare_s"] = json::f64_value(archive_prepare_s);
  out["download_s"] = json::f64_value(download_s);
  out["extract_archive_s"] = json::f64_value(extract_archive_s);
  out["extract_nested_archives_s"] = json::f64_value(extract_nested_archives_s);
  out["inspect_inputs_s"] = json::f64_value(inspect_inputs_s);
  out["materialize_bkgonly_s"] = json::f64_value(materialize_bkgonly_s);
  out["materialize_patches_s"] = json::f64_value(materialize_patches_s);
  out["materialize_total_s"] = json::f64_value(materialize_total_s);
  return out;
}


}  // namespace qx::translate::pyhf
