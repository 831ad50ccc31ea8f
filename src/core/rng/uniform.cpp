// Unbiased integer ranges over a ChaCha12 stream.
#include "core/rng/uniform.hpp"

namespace qx::core::rng {

std::uint64_t uniform_index(ChaCha12& rng, std::uint64_t n) noexcept {
  if (n == 0) return 0;
  using u128 = unsigned __int128;
  u128 product = static_cast<u128>(rng.next_u64()) * n;
  auto result = static_cast<std::uint64_t>(product >> 64);
  auto lo = static_cast<std::uint64_t>(product);
  // The second high word is at most n - 1, so a lo up to 2^64 - n cannot carry.
  if (lo > 0 - n) {
    auto extra = static_cast<std::uint64_t>((static_cast<u128>(rng.next_u64()) * n) >> 64);
    // A result of n - 1 never gets here, so the carry cannot reach n.
    if (lo + extra < lo) result += 1;
  }
  return result;
}

}  // namespace qx::core::rng
