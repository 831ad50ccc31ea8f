// Page compression. Read: UNCOMPRESSED, SNAPPY, GZIP, BROTLI, ZSTD and
// LZ4_RAW; written: SNAPPY. A page header states both sizes; before a buffer
// is allocated from the stated uncompressed size, the size is checked against
// what the compressed bytes can give: the densest expansion of the format
// (Snappy, deflate, LZ4, ZSTD), the length a Snappy or ZSTD stream declares,
// or for streams that declare no length (Brotli, ZSTD without a content
// size) the count of bytes they decode to in scratch memory, counted no
// further than the stated size. GZIP and LZ4_RAW, whose sizes are only
// bounded so, are decoded into a buffer that grows with their output. A
// stream that gives more or less than the header states is corrupt, and
// decoding writes no byte beyond the buffer.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "arrow/buffer.hpp"
#include "arrow/parquet_format.hpp"

namespace qx::arrow::parquet {

bool codec_supported(Codec codec);

// How many times its size a stream of `codec` can expand to at most, from
// the densest element of the format (the bound every stated size is held
// to); none for Brotli, which has no such bound worth the name, and for
// codecs that are not read.
std::optional<std::uint64_t> max_expansion(Codec codec);

// Checks that `compressed` can decompress to `uncompressed_size` bytes.
std::expected<void, std::string> check_uncompressed_size(Codec codec, std::span<const std::uint8_t> compressed,
                                                         std::size_t uncompressed_size);

// Decompresses into exactly `out_size` bytes at `out`. REQUIRES: the size
// passed check_uncompressed_size. For a codec whose size the check only
// bounds, the caller has taken the stated size before the bytes are known
// to be sound; decompress_page does not.
std::expected<void, std::string> decompress_into(Codec codec, std::span<const std::uint8_t> compressed,
                                                 std::uint8_t* out, std::size_t out_size);

// Whether check_uncompressed_size proves the exact size (a declared length,
// or a stream counted in scratch memory); for GZIP and LZ4_RAW it only
// bounds it, and their pages are decoded by decompress_page.
bool size_proven_by_check(Codec codec);

// Checks the stated size, then decompresses the page into `out`, resized to
// exactly `stated` bytes. GZIP and LZ4_RAW are decoded into a buffer that
// grows with the output, so that a page stating far more than its corrupt
// bytes hold fails at its first bad bytes without the stated size having
// been allocated; their output is still exactly the stated size or corrupt.
std::expected<void, std::string> decompress_page(Codec codec, std::span<const std::uint8_t> compressed,
                                                 std::size_t stated, Values<std::uint8_t>& out);

// Appends the Snappy compression of `in` to `out`.
void snappy_compress_append(std::span<const std::uint8_t> in, Values<std::uint8_t>& out);

}  // namespace qx::arrow::parquet
