// The code0 and code4p template interpolation: hand-worked values at
// alpha = -2..2, smooth joins of the polynomial, and the messages.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "unbinned/histosys_interpolate.hpp"

namespace qx::unbinned {
namespace {

// Checks both codes against numbers small enough to work by hand, then the continuity of code4p
// across alpha = -1 and 1, then the refusal of a NaN alpha and an infinite template. A call takes
// alpha, the down, nominal and up templates and the code, and returns either a value with its
// alpha derivative or an error.
TEST(HistosysInterpolate, HandWorkedValues) {
  // down 0.9, nominal 1, up 1.2: du = 0.2, dd = 0.1.
  struct Row {
    InterpCode code;
    double alpha, value, derivative;
  };
  // Code0 at -0.0 expects the up slope 0.2, so zero belongs to the up side; code4p expects the
  // mean slope 0.15 there.
  const Row rows[] = {
      {InterpCode::Code0, -2.0, 0.8, 0.1},  {InterpCode::Code0, -1.0, 0.9, 0.1},  {InterpCode::Code0, -0.0, 1.0, 0.2},
      {InterpCode::Code0, 0.5, 1.1, 0.2},   {InterpCode::Code0, 2.0, 1.4, 0.2},   {InterpCode::Code4p, -2.0, 0.8, 0.1},
      {InterpCode::Code4p, -1.0, 0.9, 0.1}, {InterpCode::Code4p, 0.0, 1.0, 0.15}, {InterpCode::Code4p, 1.0, 1.2, 0.2},
      {InterpCode::Code4p, 2.0, 1.4, 0.2},
  };
  for (const Row& r : rows) {
    auto v = histosys_interpolate(r.alpha, 0.9, 1.0, 1.2, r.code);
    ASSERT_TRUE(v.has_value());
    EXPECT_NEAR(v->value, r.value, 1e-15) << r.alpha;
    EXPECT_NEAR(v->derivative, r.derivative, 1e-15) << r.alpha;
  }
  // Inside [-1, 1] the polynomial: 1 + (15 a^2 - 10 a^4 + 3 a^6) A + a S.
  auto v = histosys_interpolate(0.5, 0.9, 1.0, 1.2, InterpCode::Code4p);
  // A is (du - dd) / 16 and S is (du + dd) / 2. At a = 1 the bracket is 15 - 10 + 3 = 8, giving 1
  // + 0.05 + 0.15 = 1.2, the up template.
  const double a = 0.1 / 16.0, s = 0.15;
  EXPECT_NEAR(v->value, 1.0 + (15 * 0.25 - 10 * 0.0625 + 3 * 0.015625) * a + 0.5 * s, 1e-15);
}

TEST(HistosysInterpolate, Code4pJoinsTheLinesSmoothly) {
  for (double edge : {-1.0, 1.0}) {
    // The outer slopes are 0.3 down and 0.6 up and the points lie 2e-9 apart, so a continuous
    // curve moves by about 1.2e-9 at most.
    auto in = histosys_interpolate(edge * (1 - 1e-9), 0.7, 1.0, 1.6, InterpCode::Code4p);
    auto out = histosys_interpolate(edge * (1 + 1e-9), 0.7, 1.0, 1.6, InterpCode::Code4p);
    EXPECT_NEAR(in->value, out->value, 1e-8);
    EXPECT_NEAR(in->derivative, out->derivative, 1e-7);
  }
}

TEST(HistosysInterpolate, RefusesNonFiniteInputs) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  auto a = histosys_interpolate(nan, 0.9, 1.0, 1.1, InterpCode::Code0);
  ASSERT_FALSE(a.has_value());
  EXPECT_EQ(a.error().to_string(), "Validation error: histosys interpolation requires finite alpha, got NaN");
  auto t = histosys_interpolate(0.5, 0.9, 1.0, HUGE_VAL, InterpCode::Code4p);
  ASSERT_FALSE(t.has_value());
  EXPECT_EQ(t.error().to_string(),
            "Validation error: histosys interpolation requires finite templates, got down=0.9, nominal=1, up=inf");
}

}  // namespace
}  // namespace qx::unbinned
