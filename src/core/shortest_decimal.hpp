// The shortest decimal that reads back to a double: the digits and exponent
// behind the document form of a number (core/number_text.hpp), found without
// the text detour of the standard library's formatting and so about as fast
// as the document's other bytes are laid down.
//
// The search is Giulietti's "Schubfach" (R. Giulietti, "The Schubfach way to
// render doubles", 2020): the ends of the double's rounding interval and the
// double itself are scaled by a power of ten held to 128 bits, rounded to
// odd, so that one division by ten decides between the only two candidates
// of the shortest length. The powers come from tools/pow10_table.py.
#pragma once

#include <cstdint>

namespace qx::core {

// |x| = significand * 10^exponent: of the decimals that read back to |x|
// (round to nearest, ties to even), one with the fewest significant digits;
// of several such, the one nearest to |x|, and of two equally near the one
// whose last digit is even (the choice std::to_chars makes). The significand
// has no trailing zeros and at most 17 digits.
struct ShortestDecimal {
  std::uint64_t significand = 0;
  int exponent = 0;
};

// REQUIRES: x finite and not zero (its sign is ignored).
ShortestDecimal shortest_decimal(double x);

}  // namespace qx::core
