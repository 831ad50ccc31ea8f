// The IEEE 754 total order of doubles, for sorting samples that may hold
// NaNs and signed zeros the same way every time.
#pragma once

#include <bit>
#include <cstdint>

namespace qx::core {

// A key whose unsigned order is the IEEE 754 total order of doubles (-0
// before +0, NaNs by sign at either end).
inline std::uint64_t total_order_key(double x) {
  const auto bits = std::bit_cast<std::uint64_t>(x);
  return (bits >> 63) != 0 ? ~bits : bits | (std::uint64_t{1} << 63);
}

inline bool total_order_less(double a, double b) { return total_order_key(a) < total_order_key(b); }

}  // namespace qx::core
