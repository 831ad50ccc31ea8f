// Reader and JSON value of the correlation artifact.
#include "viz/records/corr_record.hpp"

#include <nlohmann/json.hpp>

#include "core/json/values.hpp"
#include "viz/records/record_kit.hpp"
#include "viz/records/writer_kit.hpp"

namespace qx::viz {

const json::Record<CorrArtifact>& json_describe(json::Tag<CorrArtifact>) {
  static const auto r = ArtifactRecord<CorrArtifact>("struct CorrArtifact")
                            .field("schema_version", &CorrArtifact::schema_version)
                            .field("meta", &CorrArtifact::meta)
                            .field("parameter_names", &CorrArtifact::parameter_names)
                            .field("corr", &CorrArtifact::corr)
                            .field("covariance", &CorrArtifact::covariance);
  return r.record();
}

core::CoreResult<nlohmann::json> CorrArtifact::to_json_value() const {
  auto head = object_with_meta(schema_version, meta);
  if (!head) return head;
  nlohmann::json& o = *head;
  o["parameter_names"] = core::json::json_array_from_strings(parameter_names);
  o["corr"] = core::json::json_matrix_from_f64_rows(corr);
  if (covariance) o["covariance"] = core::json::json_matrix_from_f64_rows(*covariance);
  return head;
}

core::CoreResult<CorrArtifact> CorrArtifact::deserialize(std::string_view text) {
  return read_artifact_text<CorrArtifact>(text);
}

}  // namespace qx::viz
