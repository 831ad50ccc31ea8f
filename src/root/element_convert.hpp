// Conversion of big-endian branch elements to 64-bit floats and of entry-
// offset tables to value offsets, the innermost loops of every branch read.
// Every element type but the 64-bit integers, and the offset tables, have
// AVX2 builds chosen at run time; both builds give identical results (the
// same exact widening and integer conversions, the same checks).
#pragma once

#include <cstddef>
#include <cstdint>

#include "root/ttree.hpp"

namespace qx::root {

// Converts `count` consecutive elements at `src` into `dst`.
void convert_elements(LeafType type, const std::uint8_t* src, std::size_t count, double* dst);
// The portable build alone (for tests comparing the two).
void convert_elements_scalar(LeafType type, const std::uint8_t* src, std::size_t count, double* dst);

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

}  // namespace qx::root
