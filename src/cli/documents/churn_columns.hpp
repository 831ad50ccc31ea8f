// One named column of a list of record batches (the batches read as one
// table, first batch first) turned into the plain values the churn data set
// builder takes. Each batch must hold the column ("column '{}' not found",
// with the nearest column name when one is close), by exact name and only
// once, in a type the extractor takes ("column '{}' has unsupported type {}
// (expected ...)"). Nulls become the extractor's filler value; no extractor
// fails on a null.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "arrow/record_batch.hpp"
#include "cli/support/errors.hpp"
#include "survival/churn/churn_data.hpp"

namespace qx::cli::documents {

// Int32, Int64, Float32, Float64 as doubles; null NaN. A text column is
// refused naming its first cell that is not a number.
support::CmdResult<std::vector<double>> churn_column_f64(std::span<const arrow::RecordBatch> batches,
                                                         std::string_view name);

// The flag of an empty event cell: the customer's churn status is not known
// (the data set builder drops the row, naming the cause).
using survival::churn::kUnknownEvent;

// Boolean; Int32, Int64, UInt8 and Float64 holding 0 or 1; null
// kUnknownEvent. As 0 or 1. Any other value is refused, naming the values
// found and their counts.
support::CmdResult<std::vector<std::uint8_t>> churn_column_event_flags(std::span<const arrow::RecordBatch> batches,
                                                                       std::string_view name);

// The code of an empty group cell: the customer's group is not known.
using survival::churn::kUnknownGroup;

// Int32, Int64, UInt8 and whole Float64 values (a CSV column of integers) as
// codes; Utf8 labels numbered 0, 1, ... in order of
// first appearance over all batches. A null cell, or an empty label, is
// kUnknownGroup: as a code of its own (or 0) it would put the customer in a
// group in silence.
support::CmdResult<std::vector<std::int64_t>> churn_column_strings(std::span<const arrow::RecordBatch> batches,
                                                                   std::string_view name);

// Boolean as 1 or 0; UInt8 as is; Int32, Int64 as is within 0 to 255 and as
// 255 outside (above 1 either way, so the row is dropped later); Float64 0.0
// and 1.0 as 0 and 1, any other value (NaN included) as 255; null 0.
support::CmdResult<std::vector<std::uint8_t>> churn_column_flags(std::span<const arrow::RecordBatch> batches,
                                                                 std::string_view name);

// The customer ids of a column, as text (integers and CSV numbers in their
// shortest form); none for an empty cell. Int32, Int64, UInt8, Float64 and
// Utf8 columns.
support::CmdResult<std::vector<std::optional<std::string>>> churn_column_ids(
    std::span<const arrow::RecordBatch> batches, std::string_view name);

}  // namespace qx::cli::documents
