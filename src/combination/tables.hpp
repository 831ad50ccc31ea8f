// The tabular way into the combination engine: a measurements table, a
// statistical-covariance table and, optionally, long-form systematics and
// correlations tables, all in the dialect of csv_table.hpp, turned into a
// validated MeasurementCombinationSpec.
//
// Measurements table: columns `name` and `value`, one row per measurement;
// the row order is the measurement order of the whole spec. Covariance
// table: a square matrix labelled on both sides (first header cell ignored).
// Systematics table: `systematic`, `measurement`, `magnitude`, and optional
// `error_on_error` and `aux_mean` that belong to the source. Correlations
// table: `systematic`, `row_measurement`, `col_measurement`, `corr`.
//
// Every name must be known: a column of another name, a covariance label, a
// measurement or a correlation row's systematic that no other table names is
// refused (with the nearest known name), never dropped. Every failure is a
// Validation error; no partial spec is returned.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "combination/spec.hpp"

namespace qx::combination {

// The systematic sources of the two long-form tables for the measurement
// names given (trimmed, non-empty and unique, in measurement order), ordered
// by source name in byte order, with full correlation matrices (identity
// for a source without correlation rows).
CoreResult<std::vector<SystematicSource>> read_systematics_and_correlations_tables(
    std::optional<std::string_view> systematics_csv, std::optional<std::string_view> correlations_csv,
    const std::vector<std::string>& measurement_names);

// The spec of the four tables, checked with validate_combination_spec and
// then for finite measurement values, magnitudes and aux_mean.
CoreResult<MeasurementCombinationSpec> build_spec_from_tables(std::string_view poi, std::string_view measurements_csv,
                                                              std::string_view stat_covariance_csv,
                                                              std::optional<std::string_view> systematics_csv,
                                                              std::optional<std::string_view> correlations_csv);

}  // namespace qx::combination
