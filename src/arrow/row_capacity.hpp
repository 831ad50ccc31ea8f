// How many rows a column chunk can hold at most, from its metadata and the
// bytes it spans, so that a footer's row count is checked before anything is
// sized from it (record batches, the room of an opaque column).
//
// Every data page has a header of at least kMinDataPageHeader bytes and holds
// at most 2^31 - 1 values (its value count is a 32-bit number). A REQUIRED
// column whose values are all PLAIN or BYTE_STREAM_SPLIT (the encodings the
// metadata lists, besides the level encodings) takes at least its physical
// width per value once decompressed, and a chunk decompresses to at most its
// compressed size times its codec's densest expansion.
#pragma once

#include <cstdint>

#include "arrow/parquet_metadata.hpp"
#include "arrow/parquet_schema.hpp"

namespace qx::arrow::parquet {

// The smallest header of a data page: its type, both sizes, and the data
// page header's value count (5 bytes at 2^31 - 1) and three encodings.
inline constexpr std::uint64_t kMinDataPageHeader = 15;

struct RowCapacity {
  std::uint64_t rows = 0;
  // Why: "pages" (the header bound) or "values" (the width bound).
  const char* bound = "pages";
};

// REQUIRES: meta.total_compressed_size >= 0.
RowCapacity most_rows(const ColumnDescriptor& column, const ColumnMetaData& meta);

}  // namespace qx::arrow::parquet
