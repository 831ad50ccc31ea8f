// Page compression. Read: UNCOMPRESSED, SNAPPY, GZIP, BROTLI, ZSTD and
// LZ4_RAW; written: SNAPPY. A page header states both sizes; before a buffer
// is allocated from the stated uncompressed size, the size is checked against
// what the compressed bytes can give: the densest expansion of the format
// (Snappy, deflate, LZ4, ZSTD), the length a Snappy or ZSTD stream declares,
// or for streams that declare no length (Brotli, ZSTD without a content
// size) the count of bytes they decode to in scratch memory, counted no
// further than the stated size. A stream that gives more or less than the
// header states is corrupt, and decoding writes no byte beyond the buffer.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "arrow/buffer.hpp"
#include "arrow/parquet_format.hpp"

namespace qx::arrow::parquet {

bool codec_supported(Codec codec);

// Checks that `compressed` can decompress to `uncompressed_size` bytes.
std::expected<void, std::string> check_uncompressed_size(Codec codec, std::span<const std::uint8_t> compressed,
                                                         std::size_t uncompressed_size);

// Decompresses into exactly `out_size` bytes at `out`. REQUIRES: the size
// passed check_uncompressed_size.
std::expected<void, std::string> decompress_into(Codec codec, std::span<const std::uint8_t> compressed,
                                                 std::uint8_t* out, std::size_t out_size);

// Appends the Snappy compression of `in` to `out`.
void snappy_compress_append(std::span<const std::uint8_t> in, Values<std::uint8_t>& out);

}  // namespace qx::arrow::parquet
