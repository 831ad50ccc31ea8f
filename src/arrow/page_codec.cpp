// UNCOMPRESSED and SNAPPY pages; see page_codec.hpp.
#include "arrow/page_codec.hpp"

#include <snappy-c.h>

#include <cstring>

namespace qx::arrow::parquet {

namespace {

// Snappy's densest element is a 3-byte copy of 64 bytes; no stream expands
// by more than that ratio (plus its length preamble).
constexpr std::uint64_t kSnappyMaxRatio = 22;

}  // namespace

bool codec_supported(Codec codec) { return codec == Codec::Uncompressed || codec == Codec::Snappy; }

std::expected<void, std::string> check_uncompressed_size(Codec codec, std::span<const std::uint8_t> compressed,
                                                         std::size_t uncompressed_size) {
  if (codec == Codec::Uncompressed) {
    if (compressed.size() != uncompressed_size) {
      return std::unexpected("uncompressed page of " + std::to_string(compressed.size()) + " bytes states " +
                             std::to_string(uncompressed_size) + " bytes");
    }
    return {};
  }
  if (codec != Codec::Snappy) return std::unexpected("unsupported codec " + codec_name(codec));
  if (uncompressed_size > compressed.size() * kSnappyMaxRatio + 64) {
    return std::unexpected("page states " + std::to_string(uncompressed_size) + " uncompressed bytes, more than " +
                           std::to_string(compressed.size()) + " Snappy bytes can hold");
  }
  std::size_t declared = 0;
  if (snappy_uncompressed_length(reinterpret_cast<const char*>(compressed.data()), compressed.size(), &declared) !=
      SNAPPY_OK) {
    return std::unexpected("corrupt Snappy data: unreadable length");
  }
  if (declared != uncompressed_size) {
    return std::unexpected("Snappy data holds " + std::to_string(declared) + " bytes, the page header states " +
                           std::to_string(uncompressed_size));
  }
  return {};
}

std::expected<void, std::string> decompress_into(Codec codec, std::span<const std::uint8_t> compressed,
                                                 std::uint8_t* out, std::size_t out_size) {
  if (codec == Codec::Uncompressed) {
    if (out_size > 0) std::memcpy(out, compressed.data(), out_size);
    return {};
  }
  std::size_t n = out_size;
  if (snappy_uncompress(reinterpret_cast<const char*>(compressed.data()), compressed.size(),
                        reinterpret_cast<char*>(out), &n) != SNAPPY_OK ||
      n != out_size) {
    return std::unexpected("corrupt Snappy data");
  }
  return {};
}

void snappy_compress_append(std::span<const std::uint8_t> in, Values<std::uint8_t>& out) {
  const std::size_t at = out.size();
  std::size_t n = snappy_max_compressed_length(in.size());
  out.resize(at + n);
  snappy_compress(reinterpret_cast<const char*>(in.data()), in.size(), reinterpret_cast<char*>(out.data() + at), &n);
  out.resize(at + n);
}

}  // namespace qx::arrow::parquet
