// Writer of the measurement-combination specification document.
#include "cli/documents/measurement_combination_spec.hpp"

#include "core/json/value_builders.hpp"

namespace qx::cli::documents {

namespace cj = core::json;

// Builds the document as a value tree, arrays first and the enclosing object last. The assignments
// need not follow the key order, because the object sorts its keys: "schema_version" is set first
// yet comes out after "poi". Array elements keep the order of the specification, and no sizes are
// compared here.
cj::Value measurement_combination_spec_value(const qx::combination::MeasurementCombinationSpec& spec) {
  cj::Value measurements = cj::Value::array();
  for (const auto& m : spec.measurements) {
    measurements.push_back(cj::Value::object({{"name", m.name}, {"value", cj::f64_value(m.value)}}));
  }
  cj::Value systematics = cj::Value::array();
  for (const auto& s : spec.systematics) {
    systematics.push_back(cj::Value::object({{"name", s.name},
                                             {"magnitudes", cj::f64_array(s.magnitudes)},
                                             {"corr", cj::f64_matrix(s.corr)},
                                             {"error_on_error", cj::f64_value(s.error_on_error)},
                                             {"aux_mean", cj::f64_value(s.aux_mean)}}));
  }
  cj::Value o = cj::Value::object();
  o["schema_version"] = spec.schema_version;
  o["poi"] = spec.poi;
  // Moves the finished array into the object, so the local must not be read afterwards.
  o["measurements"] = std::move(measurements);
  o["stat_covariance"] = cj::f64_matrix(spec.stat_covariance);
  o["systematics"] = std::move(systematics);
  return o;
}

}  // namespace qx::cli::documents
