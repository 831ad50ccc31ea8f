// The measurement-combination specification as the specification builder
// writes it: one JSON object with the schema version, the parameter of
// interest, the measurements (name, value), the statistical covariance rows
// and the systematic sources (name, magnitudes, correlation rows,
// error_on_error, aux_mean). Keys come out in ascending byte order at every
// level; numbers that are not finite become null.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "combination/spec.hpp"

namespace qx::cli::documents {

nlohmann::json measurement_combination_spec_to_json_value(const qx::combination::MeasurementCombinationSpec& spec);

}  // namespace qx::cli::documents
