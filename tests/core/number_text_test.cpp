#include "core/number_text.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace qx::core {
namespace {

TEST(NumberText, JsonForm) {
  struct Case {
    double x;
    const char* text;
  } cases[] = {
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
      {-2.5, "-2.5"},
      {123456789012345678.0, "1.2345678901234568e+17"},
      {std::nan(""), "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_json_f64(c.x), c.text) << c.text;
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

}  // namespace
}  // namespace qx::core
