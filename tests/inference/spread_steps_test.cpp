// Finite-difference Hessians and minimum searches that do not depend on the
// parameters' units: the steps come from each parameter's spread, and the
// scaled search maps its bounds and start exactly.
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "inference/hessian.hpp"
#include "inference/scaled_search.hpp"

namespace qx::inference {
namespace {

// f(x) = sum_i u_i^2 / 2 + u_i^4 / 4 + u_0 u_1 / 4 with u_i = (x_i - c_i) / s_i:
// the same function of x in any unit s, its Hessian at x = c diag(1 / s^2)
// with the coupling 1/4 / (s_0 s_1).
struct ScaledQuartic {
  std::vector<double> c, s;
  std::vector<double> u(std::span<const double> x) const {
    std::vector<double> out(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) out[i] = (x[i] - c[i]) / s[i];
    return out;
  }
  double value(std::span<const double> x) const {
    const auto v = u(x);
    double f = 0.25 * v[0] * v[1];
    for (double ui : v) f += 0.5 * ui * ui + 0.25 * ui * ui * ui * ui;
    return f;
  }
  std::vector<double> gradient(std::span<const double> x) const {
    const auto v = u(x);
    std::vector<double> g(v.size());
    for (std::size_t i = 0; i < v.size(); ++i) g[i] = (v[i] + v[i] * v[i] * v[i]) / s[i];
    g[0] += 0.25 * v[1] / s[0];
    g[1] += 0.25 * v[0] / s[1];
    return g;
  }
};

class QuarticObjective final : public ObjectiveFunction {
 public:
  explicit QuarticObjective(ScaledQuartic q) : q_(std::move(q)) {}
  CoreResult<double> value(std::span<const double> x) override { return q_.value(x); }
  CoreResult<std::vector<double>> gradient(std::span<const double> x) override { return q_.gradient(x); }

 private:
  ScaledQuartic q_;
};

// Before, the step was max(|x_i|, 1) 1e-4: at a spread of 1e-6 that is a
// hundred spreads, along which the quartic term bends the difference.
TEST(SpreadSteps, HessianIsTheSameInEveryUnit) {
  for (double unit : {1e-6, 1.0, 1e3, 1e6}) {
    SCOPED_TRACE(unit);
    const ScaledQuartic q{{5.0 * unit, -2.0 * unit}, {0.3 * unit, 2.0 * unit}};
    const HessianGradientFn g = [&q](std::span<const double> x, std::size_t) {
      return CoreResult<std::vector<double>>(q.gradient(x));
    };
    const std::vector<double> at = q.c;
    const std::vector<std::size_t> free{0, 1};
    const std::vector<Bound> open{{-1e300, 1e300}, {-1e300, 1e300}};
    for (const bool central : {true, false}) {
      auto h = central ? numerical_hessian_central(g, at, free, open) : numerical_hessian_over(g, at, free);
      ASSERT_TRUE(h);
      // In units of the spreads: 1 on the diagonal, 1/4 off it. A step is
      // kept within a factor 10 of 1e-3 spreads (central) or 1e-4 (forward),
      // where this quartic, curved on the scale of one spread, bends the
      // quotient by at most 1e-4 and 1e-3.
      const double tol = central ? 1e-4 : 1e-3;
      EXPECT_NEAR((*h)(0, 0) * q.s[0] * q.s[0], 1.0, tol);
      EXPECT_NEAR((*h)(1, 1) * q.s[1] * q.s[1], 1.0, tol);
      EXPECT_NEAR((*h)(0, 1) * q.s[0] * q.s[1], 0.25, tol);
    }
    auto spreads = axis_spreads(g, at, free, open);
    ASSERT_TRUE(spreads);
    for (std::size_t i = 0; i < 2; ++i) EXPECT_NEAR((*spreads)[i] / q.s[i], 1.0, 1e-2);
  }
}

// The search in scaled variables reaches the minimum of parameters whose
// spreads differ by twelve orders of magnitude in few iterations, a start
// and a bound come back exactly, and a parameter held by equal bounds stays.
TEST(SpreadSteps, ScaledSearchMapsBoundsAndStartExactly) {
  const ScaledQuartic q{{5.0e6, -2.0e-6, 0.7}, {3e5, 2e-7, 0.1}};
  QuarticObjective objective(q);
  // The third parameter's minimum lies above its upper bound 0.6.
  const std::vector<Bound> bounds{{0.0, 1e8}, {-1.0, 1.0}, {0.0, 0.6}};
  auto r = minimize_at_spreads(OptimizerConfig{}, objective, std::vector<double>{4.0e6, -1.0e-6, 0.3}, bounds);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->converged) << r->message;
  EXPECT_LT(r->n_iter, 40u);
  EXPECT_NEAR(r->parameters[0], 5.0e6, 1e-4 * 3e5);
  EXPECT_NEAR(r->parameters[1], -2.0e-6, 1e-4 * 2e-7);
  EXPECT_EQ(r->parameters[2], 0.6);

  const std::vector<Bound> held{{0.0, 1e8}, {-1.0e-6, -1.0e-6}, {0.0, 0.6}};
  std::uint64_t gradients = 0;
  auto scales = spread_scales(objective, std::vector<double>{4.0e6, -1.0e-6, 0.3}, held, gradients);
  ASSERT_TRUE(scales);
  EXPECT_EQ((*scales)[1], 1.0);
  EXPECT_EQ(std::log2((*scales)[0]), std::round(std::log2((*scales)[0])));
  auto h = minimize_at_spreads(OptimizerConfig{}, objective, std::vector<double>{4.0e6, -1.0e-6, 0.3}, held);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->parameters[1], -1.0e-6);

  const ScaledCoordinate c = ScaledCoordinate::make(0.3, 0.125, {0.0, 0.6});
  EXPECT_EQ(c.to_scaled(0.3), 1.0);
  EXPECT_EQ(c.to_original(1.0), 0.3);
  EXPECT_EQ(c.to_original(c.to_scaled(0.0)), 0.0);
  EXPECT_EQ(c.to_original(c.to_scaled(0.6)), 0.6);
  EXPECT_EQ(c.to_original(c.scaled_bounds.second + 1.0), 0.6);
}

}  // namespace
}  // namespace qx::inference
