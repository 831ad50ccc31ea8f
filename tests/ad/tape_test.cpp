// Tests of the reverse-mode tape: local derivatives of every operation, the
// tie and NaN rules of Max, repeated operands, and reuse without allocation.
#include "ad/tape.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace qx::ad {
namespace {

// With w = x*y + ln x, x feeds two nodes, so its adjoint sums both paths: y + 1/x = 2 + 1/3. y has
// one path and gets x = 3.
TEST(Tape, ProductPlusLogGivesHandWorkedAdjoints) {
  Tape t;
  auto x = t.input(3.0);
  auto y = t.input(2.0);
  auto w = t.add(t.mul(x, y), t.ln(x));
  t.backward(w);
  EXPECT_DOUBLE_EQ(t.adjoint(x), 2.0 + 1.0 / 3.0);
  EXPECT_DOUBLE_EQ(t.adjoint(y), 3.0);
  EXPECT_DOUBLE_EQ(t.value(w), 6.0 + std::log(3.0));
}

TEST(Tape, EveryUnaryAndBinaryOpMatchesFiniteDifference) {
  struct Case {
    const char* name;
    // Unary cases ignore the second index, so for them both the adjoint of b and its finite
    // difference must come out as 0.
    Tape::Index (*build)(Tape&, Tape::Index, Tape::Index);
  };
  const Case cases[] = {
      {"sub", [](Tape& t, Tape::Index a, Tape::Index b) { return t.sub(a, b); }},
      {"div", [](Tape& t, Tape::Index a, Tape::Index b) { return t.div(a, b); }},
      {"neg", [](Tape& t, Tape::Index a, Tape::Index) { return t.neg(a); }},
      {"exp", [](Tape& t, Tape::Index a, Tape::Index) { return t.exp(a); }},
      {"powf", [](Tape& t, Tape::Index a, Tape::Index) { return t.powf(a, 2.5); }},
      {"powi3", [](Tape& t, Tape::Index a, Tape::Index) { return t.powi(a, 3); }},
      {"powi6", [](Tape& t, Tape::Index a, Tape::Index) { return t.powi(a, 6); }},
      {"max", [](Tape& t, Tape::Index a, Tape::Index b) { return t.max(a, b); }},
      {"chain", [](Tape& t, Tape::Index a, Tape::Index b) { return t.div(t.exp(t.mul(a, b)), t.add(a, t.ln(b))); }},
  };
  // x0 exceeds y0 by far more than h, so max stays on one branch across the difference; both are
  // positive, which ln and the fractional power need.
  const double x0 = 1.3, y0 = 0.7, h = 1e-6;
  for (const auto& c : cases) {
    // Each evaluation records on its own tape, so the shifted passes add nothing to the tape being
    // differentiated.
    auto eval = [&](double x, double y) {
      Tape t;
      auto a = t.input(x);
      auto b = t.input(y);
      return t.value(c.build(t, a, b));
    };
    Tape t;
    auto a = t.input(x0);
    auto b = t.input(y0);
    t.backward(c.build(t, a, b));
    double dx = (eval(x0 + h, y0) - eval(x0 - h, y0)) / (2 * h);
    double dy = (eval(x0, y0 + h) - eval(x0, y0 - h)) / (2 * h);
    // The tolerance is absolute for small derivatives and relative for large ones: powi6 has slope
    // 6 * 1.3^5, about 22.3, and so may differ by about 2.3e-5.
    EXPECT_NEAR(t.adjoint(a), dx, 1e-6 * (1 + std::abs(dx))) << c.name;
    EXPECT_NEAR(t.adjoint(b), dy, 1e-6 * (1 + std::abs(dy))) << c.name;
  }
}

TEST(Tape, MaxTieGoesToFirstAndNaNGoesToSecond) {
  Tape t;
  auto a = t.input(1.0);
  auto b = t.input(1.0);
  // On a tie the first operand takes the whole derivative; it is not split into halves.
  t.backward(t.max(a, b));
  EXPECT_EQ(t.adjoint(a), 1.0);
  EXPECT_EQ(t.adjoint(b), 0.0);

  Tape u;
  auto n = u.input(std::numeric_limits<double>::quiet_NaN());
  auto c = u.input(2.0);
  u.backward(u.max(n, c));
  EXPECT_EQ(u.adjoint(n), 0.0);
  EXPECT_EQ(u.adjoint(c), 1.0);
}

TEST(Tape, RepeatedOperandReceivesBothUpdates) {
  Tape t;
  auto x = t.input(3.0);
  // Both operands are the same node and each contributes 3, so backward must add to the adjoint;
  // overwriting it would leave 3.
  t.backward(t.mul(x, x));
  EXPECT_EQ(t.adjoint(x), 6.0);
}

TEST(Tape, PowiThreeAtTwo) {
  Tape t;
  auto x = t.input(2.0);
  auto y = t.powi(x, 3);
  t.backward(y);
  EXPECT_EQ(t.value(y), 8.0);
  EXPECT_EQ(t.adjoint(x), 12.0);
}

TEST(Tape, NodesAfterTheOutputKeepZeroAdjoint) {
  Tape t;
  auto x = t.input(2.0);
  auto y = t.mul(x, x);
  auto z = t.add(y, x);
  // Starting from y, an earlier node than z, gives x only 2 * 2 = 4; counting z's extra x would
  // give 5.
  t.backward(y);
  EXPECT_EQ(t.adjoint(z), 0.0);
  EXPECT_EQ(t.adjoint(x), 4.0);
}

TEST(Tape, ClearKeepsRoomAndRerecordingGivesSameAdjoints) {
  Tape t = Tape::with_capacity(64);
  double first = 0;
  // The second round reuses the cleared tape. An adjoint left over from the first would change the
  // sum, and identical arithmetic allows exact comparison.
  for (int round = 0; round < 2; ++round) {
    t.clear();
    auto x = t.input(0.5);
    auto y = t.exp(t.mul(x, t.constant(3.0)));
    t.backward(y);
    if (round == 0)
      first = t.adjoint(x);
    else
      EXPECT_EQ(t.adjoint(x), first);
  }
  EXPECT_GE(t.capacity(), 64u);
}

TEST(TapeDeath, BadOperandAborts) {
  EXPECT_DEATH(
      {
        Tape t;
        t.add(0, 1);
      },
      "operand");
  // Index 0 is out of range too while no node is recorded.
  EXPECT_DEATH(
      {
        Tape t;
        t.backward(0);
      },
      "operand");
}

}  // namespace
}  // namespace qx::ad
