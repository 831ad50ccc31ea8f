// Compressed records: turns the stored bytes of a key or basket back into
// the object's bytes. The input is a sequence of records, each a 9-byte
// header (two-letter algorithm tag "ZL", "XZ", "L4" or "ZS"; one method byte;
// compressed size c and uncompressed size u as little-endian 24-bit numbers)
// followed by c bytes of zlib, XZ, checksummed LZ4 block or Zstandard data.
// Every failure is RootError::Decompression.
//
// Reentrant; each thread keeps one decompression state per codec (inflate,
// XZ, Zstandard), created on its first record of that kind and reused.
#pragma once

#include <cstdint>
#include <span>

#include "root/bytes.hpp"
#include "root/root_error.hpp"

namespace qx::root {

// Largest object this reader decompresses (256 MiB).
inline constexpr std::uint64_t kMaxDecompressedBytes = 268435456;

// The stored bytes decompressed to exactly `expected` bytes.
RootResult<Bytes> decompress_payload(std::span<const std::uint8_t> input, std::uint64_t expected);

// Appends the decoded records of `input` to `out` until `expected` bytes are
// there. `out` must be empty with room for `expected` bytes.
RootResult<void> decompress_root_records(std::span<const std::uint8_t> input, std::uint64_t expected, Bytes& out);

}  // namespace qx::root
