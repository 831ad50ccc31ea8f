// The ChaCha block function (D. J. Bernstein, "ChaCha, a variant of Salsa20",
// 2008; layout of RFC 8439 with a 64-bit counter in words 12-13 and a 64-bit
// stream number in words 14-15). Internal to the generator; exposed so that
// the tests can check it at 8, 12 and 20 rounds.
#pragma once

#include <array>
#include <cstdint>

namespace qx::core::rng {

// Writes the 16 output words of block `counter` of stream `stream` under
// `key`, computed with `double_rounds` double rounds (6 for ChaCha12).
void chacha_block(const std::array<std::uint32_t, 8>& key, std::uint64_t counter, std::uint64_t stream,
                  int double_rounds, std::uint32_t* out) noexcept;

}  // namespace qx::core::rng
