// The RLE / bit-packed hybrid encoding of Parquet levels, dictionary indices
// and RLE booleans: a sequence of runs, each introduced by a ULEB128 header.
// An even header h is an RLE run of h / 2 copies of one value stored in
// ceil(bit_width / 8) little-endian bytes; an odd header h is a bit-packed
// run of (h / 2) groups of 8 values, each group bit_width bytes, values
// packed least significant bit first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace qx::arrow::parquet {

class RleDecoder {
 public:
  // REQUIRES: 0 <= bit_width <= 32.
  RleDecoder(std::span<const std::uint8_t> data, int bit_width) : data_(data), bit_width_(bit_width) {}

  // Decodes up to `count` values into `out`; returns how many it decoded,
  // fewer only when the data ends or is malformed (see failed()).
  template <class T>
  std::size_t decode(T* out, std::size_t count);

  bool failed() const { return failed_; }

 private:
  bool next_run();

  std::span<const std::uint8_t> data_;
  std::size_t pos_ = 0;
  int bit_width_;
  bool failed_ = false;
  // Current run: an RLE run of rle_left_ copies of rle_value_, or a
  // bit-packed run whose next value is packed_index_ of packed_count_.
  std::uint64_t rle_left_ = 0;
  std::uint32_t rle_value_ = 0;
  const std::uint8_t* packed_ = nullptr;
  std::size_t packed_bytes_ = 0;
  std::size_t packed_count_ = 0;
  std::size_t packed_index_ = 0;
};

// Encodes `values` (each below 2^bit_width) as RLE runs where 8 or more equal
// values follow each other and bit-packed groups elsewhere.
void rle_encode(std::span<const std::uint8_t> values, int bit_width, std::vector<std::uint8_t>& out);

}  // namespace qx::arrow::parquet
