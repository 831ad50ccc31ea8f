// The crossing search of the limits (inference/limit_search.hpp) on curves
// whose crossing is known: a CLs-like exp(-(mu / s)^2 / 2) tail found to
// rtol in far fewer evaluations than bisection needs, the points already
// known reused without evaluating them again, the widening that stops at the
// POI's upper bound (no crossing, the curve's value there kept for the
// message naming it), and a curve that jumps across alpha refused
// as no crossing.
#include "inference/limit_search.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace qx::inference::detail {
namespace {

constexpr double kAlpha = 0.05;

// A falling curve with its crossing of alpha at `root`: exp(-k mu^2) with
// k = ln(1 / alpha) / root^2.
struct Tail {
  double root;
  int calls = 0;
  CoreResult<double> operator()(double mu) {
    ++calls;
    return std::exp(-std::log(1.0 / kAlpha) * (mu / root) * (mu / root));
  }
};

CurveText text(double ceiling = 1e300) { return CurveText{"observed", "CLs", "mu", ceiling}; }

TEST(LimitSearch, FindsTheCrossingToRtolInFewSteps) {
  // Crossings at every scale: the step sizes follow the bracket.
  for (const double root : {2.54, 2.54e3, 2.54e6, 0.0485, 2.54e-6}) {
    Tail f{root};
    CurvePoints known;
    auto c = solve_crossing(f, kAlpha, 0.0, 10.0 * root, 1e-6, 80, text(), known);
    ASSERT_TRUE(c) << c.error().to_string();
    EXPECT_NEAR(c->mu / root, 1.0, 2e-6) << root;
    EXPECT_EQ(c->hi, 10.0 * root);
    // Bisection from [0, 10 root] to rtol 1e-6 takes about 24 steps.
    EXPECT_LE(f.calls, 14) << root;
  }
}

TEST(LimitSearch, KnownPointsSetTheBracketWithoutNewEvaluations) {
  Tail first{2.0};
  CurvePoints known;
  ASSERT_TRUE(solve_crossing(first, kAlpha, 0.0, 10.0, 1e-4, 80, text(), known));
  // A second curve over the same points: its bracket comes from them.
  Tail again{2.0};
  auto c = solve_crossing(again, kAlpha, 0.0, 10.0, 1e-4, 80, text(), known);
  ASSERT_TRUE(c);
  EXPECT_NEAR(c->mu, 2.0, 2e-4);
  EXPECT_LE(again.calls, 2);
}

TEST(LimitSearch, WideningStopsAtTheCeilingNamingIt) {
  Tail f{30.0};
  CurvePoints known;
  auto c = solve_crossing(f, kAlpha, 0.0, 4.0, 1e-4, 80, text(10.0), known);
  // No crossing the model allows: an outcome, with the curve at the bound.
  ASSERT_TRUE(c) << c.error().to_string();
  EXPECT_TRUE(c->beyond);
  EXPECT_TRUE(std::isnan(c->mu));
  EXPECT_EQ(c->hi, 10.0);
  const std::string why = beyond_ceiling_text(text(10.0), kAlpha, c->at_ceiling);
  EXPECT_EQ(why.rfind("Failed to bracket limit: CLs(hi)=0.7168", 0), 0u) << why;
  EXPECT_NE(why.find(" still > alpha=0.05 at the upper bound 10 of the POI 'mu'"), std::string::npos) << why;
  // Widened 4 -> 8 -> 10 and no further.
  EXPECT_EQ(known.rbegin()->first, 10.0);
  // Within the ceiling the bracket written is the widened one.
  Tail near{6.0};
  CurvePoints fresh;
  auto w = solve_crossing(near, kAlpha, 0.0, 1.0, 1e-4, 80, text(10.0), fresh);
  ASSERT_TRUE(w);
  EXPECT_EQ(w->hi, 8.0);
  EXPECT_NEAR(w->mu, 6.0, 1e-3);
}

TEST(LimitSearch, AJumpAcrossAlphaIsNoCrossing) {
  auto step = [](double mu) -> CoreResult<double> { return mu < 0.3 ? 1.0 : 0.0; };
  CurvePoints known;
  auto c = solve_crossing(step, kAlpha, 0.0, 5.0, 1e-4, 80, text(), known);
  ASSERT_FALSE(c);
  const std::string why = c.error().payload_text();
  EXPECT_EQ(why.rfind("the observed CLs jumps from 1 at mu=0.29", 0), 0u) << why;
  EXPECT_TRUE(why.ends_with(" without crossing alpha=0.05: no limit")) << why;
}

}  // namespace
}  // namespace qx::inference::detail
