#include "core/number_text.hpp"
#include "core/python_float_text.hpp"

#include <bit>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <random>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include "test_paths.hpp"

namespace qx::core {
namespace {

// A double and the text one of the forms gives it.
struct TextCase {
  double x;
  const char* text;
};

TEST(NumberText, JsonForm) {
  const TextCase cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1.0, "1.0"},
      {100.0, "100.0"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e+16"},
      {1.5e16, "1.5e+16"},
      {1e-5, "0.00001"},
      {1e-6, "1e-6"},
      {1e300, "1e+300"},
      {1234.5, "1234.5"},
      {0.1 + 0.2, "0.30000000000000004"},
      {9007199254740993.0, "9007199254740992.0"},
      {5e-324, "5e-324"},
      // Two shortest candidates equally near: the even last digit.
      {1125899906842624.25, "1125899906842624.2"},
      {1125899906842624.75, "1125899906842624.8"},
      {-2.5, "-2.5"},
      {123456789012345678.0, "1.2345678901234568e+17"},
      {std::nan(""), "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_json_f64(c.x), c.text) << c.text;
}

// The buffer form against the rule composed from shortest_digits, over
// random bit patterns of every magnitude, and each text reads back exactly.
TEST(NumberText, JsonFormOverRandomBitPatterns) {
  std::uint64_t state = 0x9e3779b97f4a7c15ull;
  for (int i = 0; i < 200000; ++i) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    // Alternately any bit pattern and a value near the plain-notation range.
    const double x = (i % 2 == 0) ? std::bit_cast<double>(state)
                                  : std::ldexp(static_cast<double>(state >> 11), static_cast<int>(state % 80) - 90);
    if (!std::isfinite(x) || x == 0.0) continue;
    const ShortestDigits d = shortest_digits(x);
    const int n = static_cast<int>(d.digits.size());
    std::string want = std::signbit(x) ? "-" : "";
    if (d.exponent >= -5 && d.exponent <= 15) {
      if (d.exponent < 0) {
        want += "0." + std::string(-d.exponent - 1, '0') + d.digits;
      } else if (n <= d.exponent + 1) {
        want += d.digits + std::string(d.exponent + 1 - n, '0') + ".0";
      } else {
        want += d.digits.substr(0, d.exponent + 1) + "." + d.digits.substr(d.exponent + 1);
      }
    } else {
      want += d.digits.substr(0, 1) + (n > 1 ? "." + d.digits.substr(1) : "") + "e" + (d.exponent >= 0 ? "+" : "") +
              std::to_string(d.exponent);
    }
    char buf[kJsonF64MaxChars];
    const std::string got(buf, format_json_f64_into(buf, x));
    ASSERT_EQ(got, want) << std::hex << state;
    EXPECT_EQ(std::strtod(got.c_str(), nullptr), x) << got;
  }
}

// The buffer form against the reference reshaped from std::to_chars's text,
// naming the value on failure.
void expect_reference_form(double x, const char* what) {
  char buf[kJsonF64MaxChars];
  const std::string got(buf, format_json_f64_into(buf, x));
  ASSERT_EQ(got, format_json_f64_reference(x)) << what << ", bits " << std::hex << std::bit_cast<std::uint64_t>(x);
}

// The document form against std::to_chars's text over the doubles where a
// shortest-digits search goes wrong first: every power of ten and of two with
// its neighbours (the ends of a rounding interval are asymmetric at a power
// of two, and a power of ten sits where the digit count changes), the
// subnormals' ends, the extremes, both sides of the switches to exponent form
// at 1e-5 and 1e16, the integers around 2^53, and exact ties between two
// shortest candidates, with and without sign.
TEST(NumberText, JsonFormMatchesToCharsOnHardCases) {
  std::vector<std::pair<double, std::string>> cases;
  const auto with_neighbours = [&cases](double x, const std::string& what) {
    double below = x;
    double above = x;
    for (int step = 0; step < 3; ++step) {
      cases.emplace_back(below, what + " - " + std::to_string(step) + " ulp");
      cases.emplace_back(above, what + " + " + std::to_string(step) + " ulp");
      below = std::nextafter(below, 0.0);
      above = std::nextafter(above, std::numeric_limits<double>::infinity());
    }
  };
  for (int p = -323; p <= 308; ++p) {
    const std::string text = "1e" + std::to_string(p);
    with_neighbours(std::strtod(text.c_str(), nullptr), text);
  }
  for (int p = -1074; p <= 1023; ++p) with_neighbours(std::ldexp(1.0, p), "2^" + std::to_string(p));
  using limits = std::numeric_limits<double>;
  const std::pair<double, const char*> named[] = {
      {limits::max(), "DBL_MAX"},
      {limits::min(), "DBL_MIN"},
      {limits::denorm_min(), "5e-324"},
      {std::nextafter(limits::min(), 0.0), "largest subnormal"},
      {limits::epsilon(), "epsilon"},
      {0.1, "0.1"},
      {0.1 + 0.2, "0.1 + 0.2"},
      {1.0 / 3.0, "1/3"},
      {2.0 / 3.0, "2/3"},
      {9999999999999998.0, "largest double below 1e16"},
      {9.999999999999999e-6, "below 1e-5"},
      {1.7976931348623157e308 / 3.0, "DBL_MAX / 3"},
      // x = (4N + 1) / 4 and (4N + 3) / 4 in [2^50, 2^51): 17 digits are
      // needed and the two candidates of 17 digits are equally near; the
      // even one is taken.
      {1125899906842624.25, "tie 2^50 + 1/4"},
      {1125899906842624.75, "tie 2^50 + 3/4"},
      {1125899906842625.25, "tie 2^50 + 5/4"},
      {2251799813685247.75, "tie 2^51 - 1/4"},
      {1500000000000000.25, "tie 1.5e15 + 1/4"},
  };
  for (const auto& [x, what] : named) with_neighbours(x, what);
  // Above 2^53 only every other integer is a double: the odd ones round.
  for (std::int64_t i = -8; i <= 16; ++i) {
    cases.emplace_back(static_cast<double>((std::int64_t{1} << 53) + i), "2^53 + " + std::to_string(i));
  }
  for (const auto& [x, what] : cases) {
    expect_reference_form(x, what.c_str());
    expect_reference_form(-x, what.c_str());
    if (HasFatalFailure()) return;
  }
}

// The document form against std::to_chars's text over every kind of double,
// drawn from a fixed seed: each row a family, each family 300,000 values
// (about three million in all).
TEST(NumberText, JsonFormMatchesToCharsOverEveryKindOfDouble) {
  std::mt19937_64 rng(20261219);
  const auto bits_of = [](std::uint64_t biased, std::uint64_t fraction) {
    return std::bit_cast<double>((biased << 52) | (fraction & ((std::uint64_t{1} << 52) - 1)));
  };
  struct Family {
    const char* name;
    std::function<double()> draw;
  };
  const Family families[] = {
      {"any bit pattern", [&] { return std::bit_cast<double>(rng()); }},
      // Every binary exponent, with a random fraction, a zero one (a power
      // of two, whose lower neighbour is nearer) or a near-full one.
      {"every exponent",
       [&] {
         const std::uint64_t biased = rng() % 2047;
         const std::uint64_t r = rng();
         const std::uint64_t fraction = r % 3 == 0 ? 0 : r % 3 == 1 ? r >> 12 : ~std::uint64_t{0} - (r >> 60);
         return bits_of(biased, fraction);
       }},
      {"subnormal", [&] { return bits_of(0, rng() >> (rng() % 52)); }},
      {"integer below 2^53", [&] { return static_cast<double>(rng() >> (11 + rng() % 53)); }},
      {"integer beyond 2^53", [&] { return std::ldexp(static_cast<double>(rng() >> 11), 1 + rng() % 80); }},
      // Powers of ten from 1e-323 to 1e308 (as read from their text) and the
      // doubles within four steps of them.
      {"near a power of ten",
       [&] {
         const int p = -323 + static_cast<int>(rng() % 632);
         const double ten = std::strtod(("1e" + std::to_string(p)).c_str(), nullptr);
         return std::bit_cast<double>(std::bit_cast<std::uint64_t>(ten) + rng() % 9 - 4);
       }},
      // v = c 2^q with v 10^-k halfway between two integers (k = floor(q
      // log10 2) < 0): c carries exactly -1 - q - k trailing zero bits, so
      // that two shortest candidates can be equally near.
      {"halfway between two candidates",
       [&] {
         for (;;) {
           const int q = -1 - static_cast<int>(rng() % 70);
           const int k = static_cast<int>(std::floor(q * std::log10(2.0)));
           const int zeros = -1 - q + k;
           if (zeros < 0 || zeros > 52) continue;
           const std::uint64_t c = ((rng() >> (11 + zeros)) | 1 | (std::uint64_t{1} << (52 - zeros))) << zeros;
           return std::ldexp(static_cast<double>(c), q);
         }
       }},
      {"short decimal",
       [&] {
         const double m = static_cast<double>(rng() % 100000);
         return m * std::pow(10.0, static_cast<int>(rng() % 40) - 25);
       }},
      // Both sides of the switches to exponent form at 1e-5 and 1e16.
      {"near the plain range's ends",
       [&] {
         const double end = rng() % 2 == 0 ? 1e-5 : 1e16;
         return std::bit_cast<double>(std::bit_cast<std::uint64_t>(end) + rng() % 2001 - 1000);
       }},
  };
  for (const Family& f : families) {
    for (int i = 0; i < 300000; ++i) {
      double x = f.draw();
      if (rng() % 2 == 0) x = -x;
      expect_reference_form(x, f.name);
      if (HasFatalFailure()) return;
    }
  }
}

// Python's float text, against repr() of Python 3.11 for the same doubles:
// both sides of the switch to exponent form (decimal point at -4 and 16),
// two-digit exponents, the extremes, and the non-finite texts of str().
TEST(NumberText, PythonFloatText) {
  const TextCase cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1.0, "1.0"},
      {-1.5, "-1.5"},
      {0.1, "0.1"},
      {0.0001, "0.0001"},
      {1e-05, "1e-05"},
      {0.00012345, "0.00012345"},
      {123.456, "123.456"},
      {1000000000000000.0, "1000000000000000.0"},
      {1e+16, "1e+16"},
      {1.5e+16, "1.5e+16"},
      {9999999999999998.0, "9999999999999998.0"},
      {1e+22, "1e+22"},
      {1.7976931348623157e+308, "1.7976931348623157e+308"},
      {5e-324, "5e-324"},
      {2.5e-300, "2.5e-300"},
      {-1e-300, "-1e-300"},
      {1.2345678901234568e+16, "1.2345678901234568e+16"},
      {0.30000000000000004, "0.30000000000000004"},
      {1e+20, "1e+20"},
      {1234567890123456.8, "1234567890123456.8"},
      {std::numeric_limits<double>::quiet_NaN(), "nan"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
  };
  for (const auto& c : cases) EXPECT_EQ(python_float_text(c.x), c.text) << c.text;
}

TEST(NumberText, MessageAndDebugForms) {
  EXPECT_EQ(format_shortest(1.5), "1.5");
  EXPECT_EQ(format_shortest(0.0), "0");
  EXPECT_EQ(format_shortest(0.05), "0.05");
  EXPECT_EQ(format_shortest(1e20), "100000000000000000000");
  EXPECT_EQ(format_shortest(1e-7), "0.0000001");
  EXPECT_EQ(format_shortest(std::nan("")), "NaN");
  EXPECT_EQ(format_shortest(-std::numeric_limits<double>::infinity()), "-inf");
  EXPECT_EQ(format_debug(1.0), "1.0");
  EXPECT_EQ(format_debug(1e16), "1e16");
  EXPECT_EQ(format_debug(1e-5), "1e-5");
  EXPECT_EQ(format_debug(0.0001), "0.0001");
  EXPECT_EQ(format_exp(1e-6, 1), "1.0e-6");
  EXPECT_EQ(format_exp(2500.0, 1), "2.5e3");
  EXPECT_EQ(format_fixed(0.125, 2), "0.12");
}

TEST(NumberText, FixedAndExponentForms) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  struct Case {
    double x;
    int precision;
    const char* fixed;
    const char* exp;
  } cases[] = {
      {0.0, 1, "0.0", "0.0e0"},
      {-0.0, 3, "-0.000", "-0.000e0"},
      {2.5e9, 1, "2500000000.0", "2.5e9"},
      {1e10, 1, "10000000000.0", "1.0e10"},
      {9.96, 1, "10.0", "1.0e1"},
      {0.125, 2, "0.12", "1.25e-1"},  // ties go to even on the exact binary value
      {0.375, 2, "0.38", "3.75e-1"},
      {2.5, 0, "2", "2e0"},
      {-1.5e-7, 2, "-0.00", "-1.50e-7"},
      {std::nan(""), 2, "NaN", "NaN"},
      {kInf, 2, "inf", "inf"},
      {-kInf, 2, "-inf", "-inf"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_fixed(c.x, c.precision), c.fixed) << c.fixed;
    EXPECT_EQ(format_exp(c.x, c.precision), c.exp) << c.exp;
  }
  // The whole integer part, however long, with the requested fraction digits.
  const std::string big = format_fixed(1.7976931348623157e308, 400);
  EXPECT_EQ(big.size(), 309u + 1u + 400u);
  EXPECT_EQ(big.substr(0, 17), "17976931348623157");
  EXPECT_EQ(format_fixed(5e-324, 2), "0.00");
}

// The number-formatting table of the json-errors reference. Its library writes
// positive exponents without a sign; the document form here writes "e+".
TEST(NumberText, MatchesReferenceFormattingTable) {
  const std::filesystem::path file =
      std::filesystem::path(TARVELIN_REFERENCE_DIR) / "json-errors" / "serde_json_messages.json";
  if (!std::filesystem::exists(file)) FAIL() << "reference json-errors not found at " << file;
  std::ifstream in(file);
  const auto ref = nlohmann::json::parse(in);
  const std::regex positive_exponent("e([0-9])");
  int rows = 0;
  for (const auto& row : ref.at("number_formatting")) {
    const std::string label = row.at("label");
    const auto bits = std::stoull(row.at("bits").get<std::string>(), nullptr, 16);
    const double x = std::bit_cast<double>(static_cast<std::uint64_t>(bits));
    const std::string json_text =
        std::regex_replace(row.at("serde_json_to_string").get<std::string>(), positive_exponent, "e+$1");
    EXPECT_EQ(format_json_f64(x), json_text) << label;
    EXPECT_EQ(format_shortest(x), row.at("rust_display").get<std::string>()) << label;
    EXPECT_EQ(format_debug(x), row.at("rust_debug").get<std::string>()) << label;
    ++rows;
  }
  EXPECT_GT(rows, 70);
}

}  // namespace
}  // namespace qx::core
