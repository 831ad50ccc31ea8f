// Delimited text (CSV or TSV) read into one Arrow record batch whose column
// types are inferred from the cells.
//
// Dialect: the given delimiter byte; a field that starts with a double quote
// is quoted (a doubled quote inside stands for one, text after the closing
// quote is kept); records end at a line feed, a carriage return or both;
// empty lines are skipped; a UTF-8 byte-order mark at the start is dropped;
// no comments; fields are not trimmed. The first record is the header and
// every record must have as many fields.
//
// Types, per column: Boolean when every non-empty cell is 0, 1, true or false
// (ASCII case ignored) and at least one is true or false; Float64 when every
// non-empty cell is a number (optional sign, digits with an optional point
// and exponent, inf, infinity or nan in any case), true or false (1.0 and
// 0.0); Utf8 otherwise. Empty cells are null in Boolean and Float64 columns
// and the empty text in Utf8 columns. Every field is nullable.
#pragma once

#include <filesystem>
#include <vector>

#include "arrow/record_batch.hpp"
#include "cli/support/errors.hpp"

namespace qx::cli::documents {

// One batch holding the whole file. Failures: "failed to open {path}",
// "failed to read CSV headers" and "failed to read CSV row" (each with its
// cause), "CSV file has no columns", "CSV file contains no data rows",
// "failed to build RecordBatch from CSV".
support::CmdResult<std::vector<arrow::RecordBatch>> read_csv_record_batch(const std::filesystem::path& path,
                                                                          char delimiter);

}  // namespace qx::cli::documents
