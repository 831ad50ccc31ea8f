// The measurement-combination specification as the specification builder
// writes it: one JSON object with the schema version, the parameter of
// interest, the measurements (name, value), the statistical covariance rows
// and the systematic sources (name, magnitudes, correlation rows,
// error_on_error, aux_mean). Keys come out in ascending byte order at every
// level; numbers that are not finite become null.
#pragma once

#include "combination/spec.hpp"
#include "core/json/value.hpp"

namespace qx::cli::documents {

core::json::Value measurement_combination_spec_value(const qx::combination::MeasurementCombinationSpec& spec);

}  // namespace qx::cli::documents
