// ParquetWriter: writes record batches of Float64 columns as a Parquet file
// to an open stream (callers that write a file give a stream over a
// temporary file and rename it once the writer is closed).
//
// Each batch becomes one row group (a batch without rows adds none); each
// column one chunk of V1 data pages of at most 1 MiB of values, PLAIN
// encoded and Snappy compressed. A nullable column is stored OPTIONAL with
// RLE definition levels; a non-nullable one REQUIRED. The footer's only
// key-value entry is "ARROW:schema": the schema (field names, types, nullable
// flags) with the schema metadata as its custom metadata. No statistics, no
// timestamps: the same table always gives the same bytes.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "arrow/parquet_metadata.hpp"
#include "arrow/record_batch.hpp"
#include "arrow/table_error.hpp"

namespace qx::arrow {

class ParquetWriter {
 public:
  // Starts a file of `schema` on `out`, which must outlive the writer. Every
  // field must be Float64 (Parquet variant otherwise); a failing stream is
  // the Io variant.
  static ParquetResult<ParquetWriter> open(std::ostream& out, std::shared_ptr<const Schema> schema);

  // Writes `batch` (whose columns must have the schema's types) as one row
  // group.
  ParquetResult<void> write(const RecordBatch& batch);

  // Writes the footer and flushes the stream. No batch may follow.
  ParquetResult<void> close();

 private:
  ParquetWriter() = default;
  ParquetResult<void> put(const std::uint8_t* data, std::size_t size);
  ParquetResult<parquet::ColumnChunk> write_column(const Field& field, const Array& column);

  std::ostream* out_ = nullptr;
  std::shared_ptr<const Schema> schema_;
  std::string embedded_schema_;
  std::uint64_t offset_ = 0;  // bytes written so far
  std::vector<parquet::RowGroup> row_groups_;
  std::int64_t num_rows_ = 0;
  bool closed_ = false;
};

// The bytes of a whole file holding `batch`.
ParquetResult<std::vector<std::uint8_t>> write_parquet_bytes(const RecordBatch& batch);

}  // namespace qx::arrow
