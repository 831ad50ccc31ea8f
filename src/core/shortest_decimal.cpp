// The Schubfach search for the shortest decimal; see shortest_decimal.hpp.
//
// A finite double is v = c 2^q (c the significand with its hidden bit). The
// decimals that read back to v are those inside its rounding interval, whose
// ends lie halfway to the neighbours: (c - 1/2) 2^q and (c + 1/2) 2^q, or
// (c - 1/4) 2^q below a power of two, where the spacing halves. Both ends
// belong to the interval when c is even (ties round to even). With
// k = floor(log10(2^q)) (of (3/4) 2^q below a power of two), v 10^-k has 16
// or 17 integer digits and the interval scaled alike is wider than 1 and
// narrower than 10, so it holds at most one multiple of 10 (a decimal of one
// digit fewer, the shortest if there is one) and one or two integers, of
// which the one nearest to v 10^-k is taken.
#include "core/shortest_decimal.hpp"

#include <bit>
#include <iterator>

namespace qx::core {

namespace {

struct Pow10 {
  std::uint64_t hi;
  std::uint64_t lo;
};

// g(e) of tools/pow10_table.py: 10^e to 128 bits, rounded up.
constexpr int kPow10Min = -292;
constexpr Pow10 kPow10[] = {
#include "core/shortest_decimal_powers.inc"
};
static_assert(std::size(kPow10) == 324 - kPow10Min + 1);

// floor(e log2(10)), floor(q log10(2)) and floor(log10((3/4) 2^q)) in
// integer arithmetic, exact for |e| <= 400 and -1140 <= q <= 1030, beyond
// the exponents of doubles (tools/pow10_table.py checks them).
constexpr int floor_log2_pow10(int e) { return (e * 1741647) >> 19; }
constexpr int floor_log10_pow2(int q) { return (q * 1262611) >> 22; }
constexpr int floor_log10_three_quarters_pow2(int q) { return (q * 1262611 - 524031) >> 22; }

using U128 = unsigned __int128;

// cp g / 2^128 rounded to odd: its integer part, with the lowest bit set when
// the fraction is not zero. g is 10^e rounded up by less than one unit of its
// last bit, which adds less than cp to the product: the lowest 64 bits and a
// carry of 1 into the next are that excess, not a fraction of the exact one.
std::uint64_t round_to_odd(Pow10 g, std::uint64_t cp) {
  const U128 low = static_cast<U128>(g.lo) * cp;
  const U128 high = static_cast<U128>(g.hi) * cp + static_cast<std::uint64_t>(low >> 64);
  const auto upper = static_cast<std::uint64_t>(high >> 64);
  const auto lower = static_cast<std::uint64_t>(high);
  return upper | (lower > 1 ? 1 : 0);
}

// A shorter decimal than the search's 16 or 17 digits (0.5, 12.25) comes out
// of it with up to 16 trailing zeros: they go 8, 4, 2 and 1 at a time after
// a test for none, the last loop taking any left.
ShortestDecimal without_trailing_zeros(std::uint64_t significand, int exponent) {
  if (significand % 10 != 0) return {significand, exponent};
  struct Step {
    std::uint64_t power;
    int digits;
  };
  for (const Step step : {Step{100000000, 8}, Step{10000, 4}, Step{100, 2}}) {
    if (significand % step.power == 0) {
      significand /= step.power;
      exponent += step.digits;
    }
  }
  while (significand % 10 == 0) {
    significand /= 10;
    ++exponent;
  }
  return {significand, exponent};
}

}  // namespace

ShortestDecimal shortest_decimal(double x) {
  const auto bits = std::bit_cast<std::uint64_t>(x);
  const std::uint64_t fraction = bits & ((std::uint64_t{1} << 52) - 1);
  const int biased = static_cast<int>((bits >> 52) & 0x7FF);
  std::uint64_t c = fraction;
  int q = -1074;
  if (biased != 0) {
    c |= std::uint64_t{1} << 52;
    q = biased - 1075;
    // An integer below 2^53 is its own shortest decimal.
    if (q <= 0 && q >= -52) {
      const std::uint64_t integer = c >> -q;
      if (integer << -q == c) return without_trailing_zeros(integer, 0);
    }
  }
  const bool even = c % 2 == 0;
  const bool closer_below = fraction == 0 && biased > 1;

  // The interval's ends and v, times 4 (so that they are integers), scaled
  // by 10^-k and rounded to odd: a result is odd exactly when the scaled
  // value is not an integer.
  const std::uint64_t cbl = 4 * c - 2 + (closer_below ? 1 : 0);
  const std::uint64_t cb = 4 * c;
  const std::uint64_t cbr = 4 * c + 2;
  const int k = closer_below ? floor_log10_three_quarters_pow2(q) : floor_log10_pow2(q);
  const int h = q + floor_log2_pow10(-k) + 1;
  const Pow10 g = kPow10[-k - kPow10Min];
  const std::uint64_t vbl = round_to_odd(g, cbl << h);
  const std::uint64_t vb = round_to_odd(g, cb << h);
  const std::uint64_t vbr = round_to_odd(g, cbr << h);
  // The interval's ends, times 4, as integers that belong to it.
  const std::uint64_t lower = vbl + (even ? 0 : 1);
  const std::uint64_t upper = vbr - (even ? 0 : 1);

  const std::uint64_t s = vb / 4;  // floor(v 10^-k)
  // Every candidate is worked out and one chosen without a branch: which
  // one it is depends on the last digits of v, so a branch on it would be
  // mispredicted for a good part of the numbers of a large document.
  //
  // The multiples of 10 around v 10^-k: one digit fewer, when exactly one
  // of them is inside.
  const std::uint64_t sp = s / 10;
  const std::uint64_t below10_in = lower <= 40 * sp;
  const std::uint64_t above10_in = 40 * sp + 40 <= upper;
  const std::uint64_t shorter = static_cast<std::uint64_t>(s >= 10) & (below10_in ^ above10_in);
  // Otherwise s or s + 1: the one inside, or when both are inside the
  // nearer, and of two equally near the even one.
  const std::uint64_t below_in = lower <= 4 * s;
  const std::uint64_t above_in = 4 * s + 4 <= upper;
  const std::uint64_t mid = 4 * s + 2;
  const std::uint64_t round_up =
      static_cast<std::uint64_t>(vb > mid) | (static_cast<std::uint64_t>(vb == mid) & (s & 1));
  // above_in when exactly one is inside, else round_up.
  const std::uint64_t up = round_up ^ ((below_in ^ above_in) & (above_in ^ round_up));
  // In masks, which the compiler keeps as arithmetic where a choice by
  // ?: may become a branch again.
  const std::uint64_t take_shorter = 0 - shorter;
  const std::uint64_t significand = ((sp + above10_in) & take_shorter) | ((s + up) & ~take_shorter);
  return without_trailing_zeros(significand, k + static_cast<int>(shorter));
}

}  // namespace qx::core
