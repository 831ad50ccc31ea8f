// Uniform variates from a ChaCha12 stream: the four real conversions of a
// 64-bit draw and unbiased integer ranges. Each call takes one 64-bit draw,
// except uniform_index, which takes a second one only in a rare case.
#pragma once

#include <bit>
#include <cstdint>

#include "core/rng/chacha.hpp"

namespace qx::core::rng {

// [0, 1): (draw >> 11) * 2^-53.
inline double uniform01(ChaCha12& rng) noexcept { return static_cast<double>(rng.next_u64() >> 11) * 0x1p-53; }

// (0, 1]: ((draw >> 11) + 1) * 2^-53.
inline double uniform_open_closed01(ChaCha12& rng) noexcept {
  return static_cast<double>((rng.next_u64() >> 11) + 1) * 0x1p-53;
}

// (0, 1): the double in [1, 2) whose mantissa is the top 52 bits of the
// draw, minus (1 - 2^-53).
inline double uniform_open01(ChaCha12& rng) noexcept {
  std::uint64_t bits = (rng.next_u64() >> 12) | 0x3ff0000000000000ull;
  return std::bit_cast<double>(bits) - (1.0 - 0x1p-53);
}

// (0, 1]: (word + 0.5) * 2^-64 with the word converted to double first, the
// conversion of the densities' samplers. The conversion rounds, so the words
// from 2^64 - 2^10 up give exactly 1; the smallest value is 2^-65.
inline double uniform_centered01(std::uint64_t word) noexcept { return (static_cast<double>(word) + 0.5) * 0x1p-64; }
inline double uniform_centered01(ChaCha12& rng) noexcept { return uniform_centered01(rng.next_u64()); }

// An integer uniform in [0, n) without bias, by the widening-multiply method
// with at most one extra draw (D. Lemire 2019 and the correction of
// F. Canon 2024): hi:lo = draw * n; when lo > 2^64 - n a second draw's
// high product word is added to lo and a carry raises the result by one.
// REQUIRES: n > 0 (n == 0 gives 0 and draws nothing).
std::uint64_t uniform_index(ChaCha12& rng, std::uint64_t n) noexcept;

}  // namespace qx::core::rng
