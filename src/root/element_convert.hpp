// Conversion of big-endian branch elements to 64-bit floats, the innermost
// loop of every branch read. The 4- and 8-byte types have AVX2 builds chosen
// at run time; both builds give identical numbers (the same exact widening
// and integer conversions).
#pragma once

#include <cstddef>
#include <cstdint>

#include "root/ttree.hpp"

namespace qx::root {

// Converts `count` consecutive elements at `src` into `dst`.
void convert_elements(LeafType type, const std::uint8_t* src, std::size_t count, double* dst);
// The portable build alone (for tests comparing the two).
void convert_elements_scalar(LeafType type, const std::uint8_t* src, std::size_t count, double* dst);

}  // namespace qx::root
