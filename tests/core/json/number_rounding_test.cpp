// Numbers read from JSON text are the double nearest to the decimal value:
// a million random doubles written by the project's writer come back bit
// for bit, every spelling of one value reads as that value, and the edges of
// the double range (subnormals, the largest double, halfway cases, digits
// beyond the 64-bit significand) round as IEEE 754 says.
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "core/json/reader.hpp"
#include "core/number_text.hpp"

namespace qx::core::json {
namespace {

// The number the reader makes of `text`, or the reader's message.
struct Read {
  bool ok = false;
  double value = 0.0;
  std::string error;
};

Read read_number_text(const std::string& text) {
  Reader r(text, ReaderOptions{});
  Number n;
  Read out;
  out.ok = r.read_number(n);
  if (out.ok) {
    out.value = n.as_f64();
  } else {
    out.error = r.error_message();
  }
  return out;
}

std::uint64_t bits(double x) { return std::bit_cast<std::uint64_t>(x); }

// splitmix64: random bit patterns cover every exponent and mantissa evenly.
std::uint64_t next(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

TEST(JsonNumberRounding, AMillionRandomDoublesRoundTripBitForBit) {
  std::uint64_t state = 20261217;
  std::size_t mismatches = 0;
  std::string first_bad;
  for (int i = 0; i < 1'000'000; ++i) {
    const double x = std::bit_cast<double>(next(state));
    if (!std::isfinite(x)) continue;
    const std::string text = format_json_f64(x);
    const Read back = read_number_text(text);
    if (!back.ok || bits(back.value) != bits(x)) {
      if (mismatches++ == 0) first_bad = text;
    }
  }
  EXPECT_EQ(mismatches, 0u) << "first: " << first_bad;
}

TEST(JsonNumberRounding, SeventeenDigitTextsOfValuesInEverydayRangeRoundTrip) {
  // Values as a fit writes them: magnitudes 1e-6 .. 1e6, full precision.
  std::uint64_t state = 43;
  for (int i = 0; i < 200'000; ++i) {
    const double unit = static_cast<double>(next(state) >> 11) * 0x1.0p-53;
    const double x = std::ldexp(1.0 + unit, static_cast<int>(next(state) % 40) - 20);
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", x);
    const Read back = read_number_text(text);
    ASSERT_TRUE(back.ok) << text;
    ASSERT_EQ(bits(back.value), bits(x)) << text;
  }
}

TEST(JsonNumberRounding, EdgesOfTheDoubleRange) {
  const struct {
    const char* text;
    double expected;
  } cases[] = {
      {"0.1", 0.1},
      {"1e23", 1e23},  // 10^23 is not a double: the multiplication would round twice
      {"8.41e21", 8.41e21},
      {"0.1000000000000000055511151231257827021181583404541015625", 0.1},
      {"12345678901234567890123456789", 1.2345678901234568e28},  // beyond 64 bits
      {"9007199254740993.0", 9007199254740992.0},                // halfway: ties to even
      {"9007199254740995.0", 9007199254740996.0},
      {"2.2250738585072011e-308", 2.2250738585072009e-308},  // largest subnormal
      {"4.9406564584124654e-324", 4.9406564584124654e-324},  // smallest subnormal
      {"3e-324", 4.9406564584124654e-324},
      {"2e-324", 0.0},   // below half the smallest subnormal
      {"1e-400", 0.0},   // far below: zero, as before
      {"-1e-400", -0.0},
      {"1.7976931348623157e308", 1.7976931348623157e308},
      {"0.00000000000000000000000000000000000000001e348", 1e307},
      {"-0.0", -0.0},
      {"1E+2", 100.0},
      {"100e-2", 1.0},
  };
  for (const auto& c : cases) {
    const Read r = read_number_text(c.text);
    ASSERT_TRUE(r.ok) << c.text << ": " << r.error;
    EXPECT_EQ(bits(r.value), bits(c.expected)) << c.text;
  }
  for (const char* text : {"1.8e308", "1e309", "123456789012345678901234567890e290"}) {
    const Read r = read_number_text(text);
    EXPECT_FALSE(r.ok) << text;
    EXPECT_EQ(r.error, "number out of range") << text;
  }
}

}  // namespace
}  // namespace qx::core::json
