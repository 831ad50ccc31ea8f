// The bundle manifest's JSON form; see bundle_manifest.hpp.
#include "regulatory/bundle_manifest.hpp"

#include "core/json/value_builders.hpp"

namespace qx::regulatory {

namespace json = core::json;

// The struct has no version member, so the schema name is fixed here. The other values are copied
// from the manifest as they stand; nothing is checked or recomputed while writing.
json::Value BundleManifest::to_json_value() const {
  json::Value out = json::Value::object();
  out["schema_version"] = "m15_bundle_manifest_v1";
  out["generated_at"] = json::optional_string_value(generated_at);
  out["deterministic"] = deterministic;
  out["jurisdiction_profile"] = profile_name(jurisdiction_profile);
  out["source_config_sha256"] = source_config_sha256;
  out["bundle_status"] = bundle_status;
  json::Value refs = json::Value::object();
  refs["assessment_table"] = artifacts.assessment_table.to_json_value();
  refs["map"] = artifacts.map.to_json_value();
  refs["mar"] = artifacts.mar.to_json_value();
  refs["validation_report"] = artifacts.validation_report.to_json_value();
  // An unset reference drops its key altogether, whereas an unset generated_at above is written as
  // null.
  if (artifacts.pharma_validation) refs["pharma_validation"] = artifacts.pharma_validation->to_json_value();
  out["artifacts"] = std::move(refs);
  // Keeps the order of the vector, which build_m15_bundle has already sorted by role. Without
  // files the result is an empty array.
  json::Value list = json::Value::array();
  for (const auto& f : files) {
    list.push_back(json::Value::object(
        {{"path", f.path}, {"bytes", f.bytes}, {"sha256", f.sha256}, {"artifact_role", f.artifact_role}}));
  }
  out["files"] = std::move(list);
  // The keys are written whatever the outcome, so a failed check shows as false and is not left
  // for a reader to infer from a gap.
  out["integrity"] =
      json::Value::object({{"all_hashes_present", integrity.all_hashes_present},
                           {"deterministic_re_render_verified", integrity.deterministic_re_render_verified},
                           {"missing_required_roles", integrity.missing_required_roles},
                           {"signoff_roles_complete", integrity.signoff_roles_complete},
                           {"signoff_roles_distinct", integrity.signoff_roles_distinct},
                           {"missing_signoff_roles", integrity.missing_signoff_roles}});
  return out;
}

}  // namespace qx::regulatory
