// ColumnDecoder: decodes the pages of a column's chunks, one row group after
// another, into one array.
//
// Per chunk: an optional dictionary page (PLAIN values), then data pages (V1
// or V2) whose values are PLAIN, dictionary indices (PLAIN_DICTIONARY or
// RLE_DICTIONARY) or, for booleans, RLE; an OPTIONAL column's definition
// levels are RLE. Null positions get a filler value. A required column's
// PLAIN fixed-width page is decompressed straight into the column.
//
// Every size read from the file is checked against the bytes that hold it
// before it is used; a failure returns a message naming the column.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "arrow/array.hpp"
#include "arrow/parquet_metadata.hpp"
#include "arrow/parquet_schema.hpp"

namespace qx::arrow::parquet {

class ColumnDecoder {
 public:
  // REQUIRES: column.decoded(); `column` outlives the decoder.
  explicit ColumnDecoder(const ColumnDescriptor& column);

  // Decodes one column chunk (its pages' bytes) holding `rows` rows.
  std::expected<void, std::string> read_chunk(std::span<const std::uint8_t> chunk, Codec codec, std::int64_t rows);

  // The column over every chunk read.
  Array finish();

 private:
  using Status = std::expected<void, std::string>;

  Status read_dictionary_page(const PageHeader& h, std::span<const std::uint8_t> body, Codec codec);
  Status read_data_page(const PageHeader& h, std::span<const std::uint8_t> body, Codec codec);
  // Refuses a page of `values` fixed-width values whose stated uncompressed
  // size no encoding of them reaches.
  Status check_page_size(const PageHeader& h, std::size_t values) const;
  static constexpr std::uint64_t kMaxOverheadPerValue = 16;
  static constexpr std::uint64_t kMaxOverheadPerPage = 4096;
  bool try_direct_page(const PageHeader& h, std::span<const std::uint8_t> body, Codec codec, Status& status);
  // Appends `count` present values of `encoding` from `data`.
  Status append_values(Encoding encoding, std::span<const std::uint8_t> data, std::size_t count);
  Status append_plain(std::span<const std::uint8_t> data, std::size_t count);
  Status append_dictionary_indices(std::span<const std::uint8_t> data, std::size_t count);
  Status append_rle_booleans(std::span<const std::uint8_t> data, std::size_t count);
  Status append_byte_stream_split(std::span<const std::uint8_t> data, std::size_t count);
  // Spreads the last `present` appended values over `levels.size()` rows,
  // putting fillers where the level is 0.
  void spread(std::span<const std::uint8_t> levels, std::size_t present);
  Status decode_levels(std::span<const std::uint8_t> data, std::size_t count);
  Status fail(const std::string& message) const;
  // Appends `count` uninitialised fixed-width values and returns their bytes;
  // the undo drops them again.
  std::uint8_t* grow_fixed(std::size_t count);
  void grow_fixed_undo(std::size_t count);
  // Appends an INT32 value to a UInt8 column, refusing one out of range.
  Status push_uint8(std::int32_t x);

  const ColumnDescriptor& column_;
  std::shared_ptr<ArrayData> out_;
  Bitmap validity_;

  // Per chunk.
  std::size_t rows_left_ = 0;  // rows of the row group not yet decoded
  bool have_dictionary_ = false;
  Values<std::uint8_t> dictionary_page_;              // decompressed dictionary page
  std::size_t dictionary_size_ = 0;                   // number of entries
  std::vector<std::string_view> dictionary_strings_;  // BYTE_ARRAY entries
  // Scratch buffers reused across pages.
  Values<std::uint8_t> page_;
  std::vector<std::uint8_t> levels_;
  std::vector<std::uint32_t> indices_;
  std::vector<std::uint8_t> split_;  // BYTE_STREAM_SPLIT values gathered back
};

}  // namespace qx::arrow::parquet
