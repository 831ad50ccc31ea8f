// Conversion of big-endian branch elements to 64-bit floats and of entry-
// offset tables to value offsets, the innermost loops of every branch read.
// Every element type but the 64-bit integers, and the offset tables, have
// AVX2 builds, and the four-byte and eight-byte elements and the offset
// tables AVX-512 builds as well, chosen at run time; all builds give
// identical results (the same exact widening and integer conversions, the
// same checks).
#pragma once

#include <cstddef>
#include <cstdint>

#include "root/ttree.hpp"

namespace qx::root {

// The instruction sets the conversions have builds for, in order.
enum class SimdLevel : std::uint8_t { Scalar, Avx2, Avx512 };

// The best level this processor runs (AVX-512 needs its F and BW parts).
SimdLevel simd_level();

// Converts `count` consecutive elements at `src` into `dst`.
void convert_elements(LeafType type, const std::uint8_t* src, std::size_t count, double* dst);
// The portable build alone (for tests comparing the two).
void convert_elements_scalar(LeafType type, const std::uint8_t* src, std::size_t count, double* dst);
// The builds up to `level` (at most simd_level()), for tests comparing them.
void convert_elements_at(SimdLevel level, LeafType type, const std::uint8_t* src, std::size_t count, double* dst);

// Value offsets of `count` consecutive entries from ROOT's entry-offset
// table, read in place: `table` holds big-endian 32-bit positions, entry j
// spans [table[j], table[j + 1]) and each position counts from `base`
// (positions below it count as 0). Writes first_value + (table[j + 1] - base)
// / width to dst[j] for every j < count and returns false when some entry
// ends before it starts, ends past data_len or holds a partial element (dst
// is written all the same). REQUIRES: width is 1, 2, 4 or 8; table holds
// count + 1 positions.
bool entry_ends_to_offsets(const std::uint8_t* table, std::size_t count, std::uint32_t base, std::uint64_t data_len,
                           unsigned width, std::uint64_t first_value, std::uint64_t* dst);
// The portable build alone (for tests comparing the two).
bool entry_ends_to_offsets_scalar(const std::uint8_t* table, std::size_t count, std::uint32_t base,
                                  std::uint64_t data_len, unsigned width, std::uint64_t first_value,
                                  std::uint64_t* dst);
// The builds up to `level` (at most simd_level()), for tests comparing them.
bool entry_ends_to_offsets_at(SimdLevel level, const std::uint8_t* table, std::size_t count, std::uint32_t base,
                              std::uint64_t data_len, unsigned width, std::uint64_t first_value, std::uint64_t* dst);

}  // namespace qx::root
