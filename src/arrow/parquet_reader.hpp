// ParquetReader: the record batches of a Parquet file held in memory.
//
// open() reads and checks the footer: the file layout (parquet_format.hpp),
// the metadata, the flat schema with its Arrow types and metadata
// (parquet_schema.hpp), and for every column whose values are decoded the
// codec (UNCOMPRESSED or SNAPPY), the declared encodings and the byte range
// of each column chunk, and each row group's row count against what every
// column chunk can hold (row_capacity.hpp), opaque ones included, before
// anything is sized from it, and what the decoded columns' rows take
// against the file's decode budget (decode_budget.hpp). Its failures are the Parquet variant of
// ArrowTableError. read_batches() then decodes every row group in file order
// and cuts the rows into batches; a page that cannot be decoded is the Arrow
// variant. Opaque columns are carried by length, their pages untouched.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "arrow/parquet_metadata.hpp"
#include "arrow/parquet_schema.hpp"
#include "arrow/record_batch.hpp"
#include "arrow/table_error.hpp"
#include "core/input_open.hpp"

namespace qx::arrow {

inline constexpr std::size_t kDefaultBatchSize = 1024;

class ParquetReader {
 public:
  // `bytes` is the whole file; it must outlive the reader.
  static ParquetResult<ParquetReader> open(std::span<const std::uint8_t> bytes);
  // Reads the whole file at `path` (closed again before the call returns)
  // and keeps its bytes. A file that cannot be read is the Io variant. A file
  // named inside a document is read with ReadSource::RegularFileOnly.
  static ParquetResult<ParquetReader> open_file(const std::string& path,
                                                core::ReadSource source = core::ReadSource::FileOrStream);

  const std::shared_ptr<const Schema>& schema() const { return schema_; }
  std::int64_t num_rows() const { return num_rows_; }
  const parquet::FileMetaData& metadata() const { return meta_; }

  // Every row of the file, in order, in batches of `batch_size` rows (the
  // last one shorter); no batch for a file without rows.
  ParquetResult<std::vector<RecordBatch>> read_batches(std::size_t batch_size = kDefaultBatchSize) const;

 private:
  ParquetReader() = default;

  std::shared_ptr<const std::vector<std::uint8_t>> owned_;  // set by open_file
  std::span<const std::uint8_t> bytes_;
  parquet::FileMetaData meta_;
  std::vector<parquet::ColumnDescriptor> columns_;
  std::shared_ptr<const Schema> schema_;
  std::int64_t num_rows_ = 0;
  std::uint64_t decoded_row_bytes_ = 0;  // the decoded columns' rows, taken from the budget up front
};

// Reads the whole file at `path` into batches of at most 1024 rows, in file
// order. Failures: Io when the file cannot be read, Parquet when the footer,
// metadata or schema cannot be taken, Arrow when a page cannot be decoded.
// Nothing partial is returned; the file is closed before the call returns.
ParquetResult<std::vector<RecordBatch>> read_parquet_batches(const std::string& path);

}  // namespace qx::arrow
