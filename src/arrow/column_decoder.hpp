// ColumnDecoder: decodes the pages of a column's chunks, one row group after
// another, into one array.
//
// Per chunk: an optional dictionary page (PLAIN values), then data pages (V1
// or V2) whose values are PLAIN, dictionary indices (PLAIN_DICTIONARY or
// RLE_DICTIONARY) or, for booleans, RLE; an OPTIONAL column's definition
// levels are RLE. Null positions get a filler value. A required column's
// PLAIN fixed-width page is decompressed straight into the column. Texts are
// held once each: a dictionary page's texts are kept, and every row is an
// index into the texts (array.hpp, shared texts), so that a long text many
// rows repeat is not copied per row.
//
// Every size read from the file is checked against the bytes that hold it
// before it is used, and every allocation it drives against the file's
// decode budget; a failure returns a message naming the column.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "arrow/array.hpp"
#include "arrow/decode_budget.hpp"
#include "arrow/parquet_metadata.hpp"
#include "arrow/parquet_schema.hpp"

namespace qx::arrow::parquet {

class ColumnDecoder {
 public:
  // REQUIRES: column.decoded(); `column` and `budget` outlive the decoder.
  // The budget already holds the column's rows; the decoder takes its texts
  // from it and checks each page's transient size against it.
  ColumnDecoder(const ColumnDescriptor& column, DecodeBudget& budget);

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
  // Refuses a page whose stated size and per-value scratch do not fit the
  // budget beside what is held.
  Status check_page_budget(const PageHeader& h, std::size_t values) const;
  // Takes `bytes` of text storage from the budget; `what` says for what.
  Status take_text_budget(std::uint64_t bytes, const std::string& what);
  // Adds a text to texts_ and returns its index.
  std::int32_t add_text(std::string_view s);

  const ColumnDescriptor& column_;
  DecodeBudget& budget_;
  std::shared_ptr<ArrayData> out_;
  // Text columns: every text once (entry 0 is "", the filler of null rows),
  // the rows' keys into it in out_->fixed.
  Values<std::int64_t> text_offsets_;
  Values<char> text_chars_;
  Bitmap validity_;

  // Per chunk.
  std::size_t rows_left_ = 0;  // rows of the row group not yet decoded
  bool have_dictionary_ = false;
  Values<std::uint8_t> dictionary_page_;              // decompressed dictionary page
  std::size_t dictionary_size_ = 0;                   // number of entries
  std::size_t dictionary_first_text_ = 0;             // BYTE_ARRAY: index of entry 0 in the texts
  // Scratch buffers reused across pages.
  Values<std::uint8_t> page_;
  std::vector<std::uint8_t> levels_;
  std::vector<std::uint32_t> indices_;
  std::vector<std::uint8_t> split_;  // BYTE_STREAM_SPLIT values gathered back
};

}  // namespace qx::arrow::parquet
