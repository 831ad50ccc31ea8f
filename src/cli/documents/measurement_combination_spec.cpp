// Writer of the measurement-combination specification document.
#include "cli/documents/measurement_combination_spec.hpp"

#include <nlohmann/json.hpp>

#include "core/json/values.hpp"

namespace qx::cli::documents {

namespace cj = core::json;

nlohmann::json measurement_combination_spec_to_json_value(const qx::combination::MeasurementCombinationSpec& spec) {
  nlohmann::json measurements = nlohmann::json::array();
  for (const auto& m : spec.measurements) {
    measurements.push_back({{"name", m.name}, {"value", cj::json_f64_value(m.value)}});
  }
  nlohmann::json systematics = nlohmann::json::array();
  for (const auto& s : spec.systematics) {
    systematics.push_back({{"name", s.name},
                           {"magnitudes", cj::json_array_from_f64s(s.magnitudes)},
                           {"corr", cj::json_matrix_from_f64_rows(s.corr)},
                           {"error_on_error", cj::json_f64_value(s.error_on_error)},
                           {"aux_mean", cj::json_f64_value(s.aux_mean)}});
  }
  nlohmann::json o = nlohmann::json::object();
  o["schema_version"] = spec.schema_version;
  o["poi"] = spec.poi;
  o["measurements"] = std::move(measurements);
  o["stat_covariance"] = cj::json_matrix_from_f64_rows(spec.stat_covariance);
  o["systematics"] = std::move(systematics);
  return o;
}

}  // namespace qx::cli::documents
