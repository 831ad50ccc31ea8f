// The bounded minimiser: paths, bound handling, counters and texts.
#include "inference/optimize/optimizer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "inference/optimize/lbfgs.hpp"

namespace qx::inference {
namespace {

// An infinite end marks an open side of a bound. It also steers the path taken: a single free
// parameter with two finite bounds goes to golden section, while one with an infinite end goes to
// the quasi-Newton search.
constexpr double kInf = std::numeric_limits<double>::infinity();

// An objective from two lambdas that records every value evaluation.
class FnObjective : public ObjectiveFunction {
 public:
  using Value = std::function<CoreResult<double>(std::span<const double>)>;
  using Grad = std::function<CoreResult<std::vector<double>>(std::span<const double>)>;
  // Leaving out the gradient stores an empty function, which gradient() tests for before it falls
  // back to the base class.
  FnObjective(Value v, Grad g = nullptr) : v_(std::move(v)), g_(std::move(g)) {}
  CoreResult<double> value(std::span<const double> x) override {
    // The point is copied and stored before the function runs, so an evaluation that fails is
    // recorded too. Tests compare this list with n_fev and check it against the box, so nothing
    // else may write to it.
    points.emplace_back(x.begin(), x.end());
    return v_(x);
  }
  CoreResult<std::vector<double>> gradient(std::span<const double> x) override {
    ++gradient_calls;
    // The base class differences the objective through value(), so these evaluations also land in
    // points, two for each parameter.
    if (!g_) return ObjectiveFunction::gradient(x);
    return g_(x);
  }
  std::vector<std::vector<double>> points;
  int gradient_calls = 0;

 private:
  Value v_;
  Grad g_;
};

// The minimum is 0 at (1, 1), at the end of a curved valley along x1 = x0^2. At the usual start
// (-1.2, 1) the terms are 2.2^2 = 4.84 and 100 * 0.44^2 = 19.36, which gives the 24.2 expected as
// the initial value.
FnObjective rosenbrock() {
  return FnObjective(
      [](std::span<const double> x) -> CoreResult<double> {
        const double a = 1.0 - x[0];
        const double b = x[1] - x[0] * x[0];
        return a * a + 100.0 * b * b;
      },
      [](std::span<const double> x) -> CoreResult<std::vector<double>> {
        const double b = x[1] - x[0] * x[0];
        return std::vector<double>{-2.0 * (1.0 - x[0]) - 400.0 * x[0] * b, 200.0 * b};
      });
}

// The weight i + 1 gives the coordinates different curvatures, so a swapped or misplaced
// coordinate changes the value. Both lambdas hold their own copy of the centre, so the objective
// outlives the argument. The size of the centre must be at least that of x.
FnObjective quadratic(std::vector<double> centre) {
  return FnObjective(
      [centre](std::span<const double> x) -> CoreResult<double> {
        double s = 0.0;
        for (std::size_t i = 0; i < x.size(); ++i) s += (i + 1.0) * (x[i] - centre[i]) * (x[i] - centre[i]);
        return s;
      },
      [centre](std::span<const double> x) -> CoreResult<std::vector<double>> {
        std::vector<double> g(x.size());
        for (std::size_t i = 0; i < x.size(); ++i) g[i] = 2.0 * (i + 1.0) * (x[i] - centre[i]);
        return g;
      });
}

TEST(Optimizer, RosenbrockUnbounded) {
  auto f = rosenbrock();
  const std::vector<double> x0{-1.2, 1.0};
  const std::vector<Bound> b{{-kInf, kInf}, {-kInf, kInf}};
  auto r = minimize_bounded(OptimizerConfig{}, f, x0, b);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_TRUE(r->converged) << r->message;
  EXPECT_EQ(r->message, "Solver converged");
  EXPECT_NEAR(r->parameters[0], 1.0, 1e-4);
  EXPECT_NEAR(r->parameters[1], 1.0, 1e-4);
  EXPECT_DOUBLE_EQ(r->initial_fval, 24.2);
  // NaN compares unequal to itself, so this field has to be tested with isnan and not with an
  // equality check.
  EXPECT_TRUE(std::isnan(r->edm));
  EXPECT_GT(r->n_iter, 10u);
  // The start costs one value, and an iteration needs at least one trial point on top of it.
  EXPECT_GE(r->n_fev, r->n_iter + 1);
  // Every trial point costs a value and a gradient; gradients alone also
  // measure the variables' scales.
  EXPECT_GE(r->n_gev, r->n_fev);
  ASSERT_TRUE(r->final_gradient);
}

TEST(Optimizer, RosenbrockHigherDimensions) {
  // The extended Rosenbrock function in 10 dimensions.
  FnObjective f(
      [](std::span<const double> x) -> CoreResult<double> {
        double s = 0.0;
        for (std::size_t i = 0; i + 1 < x.size(); ++i) {
          s += 100.0 * std::pow(x[i + 1] - x[i] * x[i], 2) + std::pow(1.0 - x[i], 2);
        }
        return s;
      },
      [](std::span<const double> x) -> CoreResult<std::vector<double>> {
        std::vector<double> g(x.size(), 0.0);
        for (std::size_t i = 0; i + 1 < x.size(); ++i) {
          const double b = x[i + 1] - x[i] * x[i];
          // An inner coordinate appears in two neighbouring terms, once as x[i] and once as x[i +
          // 1], so its entry is accumulated from two passes. That is why g starts at zero and both
          // lines add.
          g[i] += -400.0 * x[i] * b - 2.0 * (1.0 - x[i]);
          g[i + 1] += 200.0 * b;
        }
        return g;
      });
  std::vector<double> x0(10, -1.0);
  std::vector<Bound> b(10, Bound{-kInf, kInf});
  OptimizerConfig cfg;
  cfg.tol = 1e-8;
  auto r = minimize_bounded(cfg, f, x0, b);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_TRUE(r->converged) << r->message;
  for (double v : r->parameters) EXPECT_NEAR(v, 1.0, 1e-4);
}

TEST(Optimizer, MinimumOnBoundIsExactAndProjected) {
  // Rosenbrock with x <= 0.5: minimum at (0.5, 0.25), gradient pushes outward.
  auto f = rosenbrock();
  const std::vector<double> x0{-1.2, 1.0};
  const std::vector<Bound> b{{-2.0, 0.5}, {-kInf, kInf}};
  auto r = minimize_bounded(OptimizerConfig{}, f, x0, b);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_TRUE(r->converged) << r->message;
  // At (0.5, 0.25) the derivative in x is -2 * 0.5 = -1, so the cost would fall further beyond
  // 0.5. The parameter must equal the bound exactly, not merely approach it, and its gradient
  // entry is then reported as 0.
  EXPECT_EQ(r->parameters[0], 0.5);
  EXPECT_NEAR(r->parameters[1], 0.25, 1e-5);
  ASSERT_TRUE(r->final_gradient);
  EXPECT_EQ((*r->final_gradient)[0], 0.0);
}

TEST(Optimizer, StartOutsideBoundsIsClampedFirst) {
  auto f = quadratic({0.5, 0.5});
  const std::vector<double> x0{5.0, -5.0};
  const std::vector<Bound> b{{0.0, 1.0}, {0.0, 1.0}};
  auto r = minimize_bounded(OptimizerConfig{}, f, x0, b);
  ASSERT_TRUE(r);
  ASSERT_FALSE(f.points.empty());
  // The first recorded point must already be the clamped start: 5 goes to 1 and -5 goes to 0. The
  // initial value belongs to that point, 1 * 0.25 + 2 * 0.25 = 0.75, and not to the start as
  // given.
  EXPECT_EQ(f.points.front(), (std::vector<double>{1.0, 0.0}));
  EXPECT_DOUBLE_EQ(r->initial_fval, 0.25 + 2 * 0.25);
  for (const auto& p : f.points) {
    EXPECT_GE(p[0], 0.0);
    EXPECT_LE(p[0], 1.0);
  }
  EXPECT_NEAR(r->parameters[0], 0.5, 1e-6);
}

TEST(Optimizer, CrossingBoundsFromOutside) {
  // Minimum outside the box on one side; the search must end on that face.
  auto f = quadratic({3.0, -2.0, 0.25});
  const std::vector<double> x0{0.0, 0.0, 0.0};
  const std::vector<Bound> b{{-1.0, 1.0}, {-1.0, 1.0}, {-1.0, 1.0}};
  auto r = minimize_bounded(OptimizerConfig{}, f, x0, b);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_TRUE(r->converged);
  // The coordinates are independent, so the box minimum is the centre clamped coordinate by
  // coordinate. The raw derivatives on the two faces are 2 * (1 - 3) = -4 and 4 * (-1 + 2) = 4;
  // both push out of the box and are therefore reported as 0.
  EXPECT_EQ(r->parameters[0], 1.0);
  EXPECT_EQ(r->parameters[1], -1.0);
  EXPECT_NEAR(r->parameters[2], 0.25, 1e-6);
  EXPECT_EQ((*r->final_gradient)[0], 0.0);
  EXPECT_EQ((*r->final_gradient)[1], 0.0);
}

// A convex quadratic f = (x - c)^T A (x - c) with a coupled matrix A.
FnObjective coupled_quadratic(std::vector<double> c, std::vector<std::vector<double>> a) {
  // The gradient 2 A (x - c) holds only for a symmetric A; for another matrix it would have to use
  // A plus its transpose. The matrices in the table below are symmetric and positive definite,
  // which also makes the box minimum unique.
  auto grad = [c, a](std::span<const double> x) {
    std::vector<double> g(x.size(), 0.0);
    for (std::size_t i = 0; i < x.size(); ++i) {
      for (std::size_t j = 0; j < x.size(); ++j) g[i] += 2.0 * a[i][j] * (x[j] - c[j]);
    }
    return g;
  };
  return FnObjective(
      [c, a](std::span<const double> x) -> CoreResult<double> {
        double s = 0.0;
        for (std::size_t i = 0; i < x.size(); ++i) {
          for (std::size_t j = 0; j < x.size(); ++j) s += (x[i] - c[i]) * a[i][j] * (x[j] - c[j]);
        }
        return s;
      },
      [grad](std::span<const double> x) -> CoreResult<std::vector<double>> { return grad(x); });
}

// The box minimum of a convex quadratic by plain projected-gradient steps of
// length 1/L (L bounding the largest eigenvalue of 2A): slow but certain, an
// independent reference for the table below.
std::vector<double> projected_gradient_reference(FnObjective& f, std::vector<double> x, const std::vector<Bound>& b,
                                                 double lipschitz) {
  // There is no stopping test, just a fixed number of passes. The gradient is taken once before
  // the inner loop, so the coordinates all move from the same point although x is overwritten in
  // place. Clamping leaves a held coordinate exactly on its bound, which the equality tests on the
  // expected values rely on.
  for (int k = 0; k < 200000; ++k) {
    const auto g = *f.gradient(x);
    for (std::size_t i = 0; i < x.size(); ++i) x[i] = std::clamp(x[i] - g[i] / lipschitz, b[i].first, b[i].second);
  }
  return x;
}

TEST(Optimizer, BoundedProblemsTable) {
  const std::vector<std::vector<double>> a3{{4.0, 1.5, 0.5}, {1.5, 3.0, 1.0}, {0.5, 1.0, 2.0}};
  const std::vector<std::vector<double>> a4{
      {10.0, 3.0, 0.0, 1.0}, {3.0, 5.0, 1.0, 0.0}, {0.0, 1.0, 1.0, 0.3}, {1.0, 0.0, 0.3, 0.5}};
  struct Case {
    const char* name;
    std::vector<double> centre;
    std::vector<std::vector<double>> a;
    std::vector<double> start;
    std::vector<Bound> bounds;
  };
  // Worked through for the first row: x0 stops at 1, one short of its centre, and the others then
  // solve 3 y + z = 1.5 and y + 2 z = 0.5, so the minimum is (1, 0.5, 0). The derivative in x0 is
  // 2 * (-4 + 0.75) = -6.5, which points out of the box.
  const std::vector<Case> cases{
      // The minimum lies on one face; the coupling moves the others off their
      // unconstrained values.
      {"minimum on a bound", {2.0, 0.0, 0.0}, a3, {0.0, 0.0, 0.0}, {{-1, 1}, {-1, 1}, {-1, 1}}},
      // From one corner to the opposite region: the path meets several bounds,
      // some of which it must leave again.
      {"crossing several bounds",
       {5.0, -4.0, 3.0, -2.0},
       a4,
       {-1.0, 1.0, -1.0, 1.0},
       {{-1, 1}, {-1, 1}, {-1, 1}, {-1, 1}}},
      // A start outside the box is clamped first; the minimum is inside.
      {"start outside the box", {0.3, -0.2, 0.1}, a3, {7.0, -9.0, 4.0}, {{-1, 1}, {-1, 1}, {-1, 1}}},
      // One-sided bounds: the minimum is held by the finite side.
      {"one-sided bounds", {-3.0, 4.0, 0.5}, a3, {1.0, -1.0, 0.0}, {{0.0, kInf}, {-kInf, 2.0}, {-kInf, kInf}}},
      // A corner minimum.
      {"corner", {-5.0, -5.0, 9.0}, a3, {0.5, 0.5, 0.5}, {{0, 1}, {0, 1}, {0, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto f = coupled_quadratic(c.centre, c.a);
    double lipschitz = 0.0;  // Gershgorin bound of the largest eigenvalue of 2A
    for (const auto& row : c.a) {
      double s = 0.0;
      for (double v : row) s += std::fabs(v);
      // For a3 the absolute row sums are 6, 5.5 and 3.5, so the bound is 12; for a4 the largest is
      // 14, which gives 28. A value below the true largest eigenvalue could make the reference
      // steps overshoot.
      lipschitz = std::max(lipschitz, 2.0 * s);
    }
    // The reference calls gradient() alone, and with an explicit gradient that records no points.
    // So f.points later holds just what the minimiser evaluated. The reference gets a clamped
    // start, while the minimiser gets the raw one and has to clamp it itself.
    const auto expected = projected_gradient_reference(f, clamp_to_bounds(c.start, c.bounds), c.bounds, lipschitz);
    auto r = minimize_bounded(OptimizerConfig{}, f, c.start, c.bounds);
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_TRUE(r->converged) << r->message;
    ASSERT_TRUE(r->final_gradient);
    double norm = 0.0;
    for (std::size_t i = 0; i < expected.size(); ++i) {
      EXPECT_NEAR(r->parameters[i], expected[i], 1e-5) << "parameter " << i;
      EXPECT_GE(r->parameters[i], c.bounds[i].first);
      EXPECT_LE(r->parameters[i], c.bounds[i].second);
      // A parameter on a bound is there exactly, and its gradient entry,
      // pointing out of the box, is projected away.
      if (expected[i] == c.bounds[i].first || expected[i] == c.bounds[i].second) {
        EXPECT_EQ(r->parameters[i], expected[i]) << "parameter " << i;
        EXPECT_EQ((*r->final_gradient)[i], 0.0) << "parameter " << i;
      }
      norm += (*r->final_gradient)[i] * (*r->final_gradient)[i];
    }
    EXPECT_LT(std::sqrt(norm), 1e-4);
    // Every point the search evaluated lay inside the box.
    for (const auto& p : f.points) {
      for (std::size_t i = 0; i < p.size(); ++i) {
        EXPECT_GE(p[i], c.bounds[i].first);
        EXPECT_LE(p[i], c.bounds[i].second);
      }
    }
  }
}

TEST(Optimizer, KinkIsHeldAndReportedAsStationary) {
  // V-shaped in x at 0 (slopes 2 and -0.5), smooth in y, coupled: the
  // minimum sits on the kink, x = 0 and y = 1 / 1.1. The gradient never
  // vanishes there; the kink is found, held and counts as stationary.
  FnObjective f(
      [](std::span<const double> x) -> CoreResult<double> {
        // At the minimum, with y = 1 / 1.1, the slope in x is 2 - 0.18 = 1.82 on the right and
        // -0.5 - 0.18 = -0.68 on the left. The cost rises both ways, yet neither slope is near
        // zero. This objective does not override kinks(), so it does not announce the place
        // itself.
        const double v = x[0] >= 0.0 ? 2.0 * x[0] : -0.5 * x[0];
        return v + (x[1] - 1.0) * (x[1] - 1.0) + 0.1 * (x[0] - x[1]) * (x[0] - x[1]);
      },
      [](std::span<const double> x) -> CoreResult<std::vector<double>> {
        const double v = x[0] >= 0.0 ? 2.0 : -0.5;
        return std::vector<double>{v + 0.2 * (x[0] - x[1]), 2.0 * (x[1] - 1.0) - 0.2 * (x[0] - x[1])};
      });
  const std::vector<double> x0{3.0, -2.0};
  const std::vector<Bound> b{{-5.0, 5.0}, {-5.0, 5.0}};
  auto r = minimize_bounded(OptimizerConfig{}, f, x0, b);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_TRUE(r->converged) << r->message;
  EXPECT_NEAR(r->parameters[0], 0.0, 1e-12);
  EXPECT_NEAR(r->parameters[1], 1.0 / 1.1, 1e-6);
  // Neither one-sided slope vanishes, so the zero comes from holding the parameter on the kink and
  // not from the objective's own gradient.
  EXPECT_EQ((*r->final_gradient)[0], 0.0);
  EXPECT_LT(std::fabs((*r->final_gradient)[1]), 1e-5);
}

TEST(Optimizer, NoProgressWithLargeGradientIsNotConvergence) {
  // The gradient disagrees with the values (it points uphill in y): no step
  // along the search directions lowers the cost. That must end as a
  // non-convergence that says so, never as "Solver converged".
  FnObjective f([](std::span<const double> x) -> CoreResult<double> { return x[0] * x[0] + x[1] * x[1]; },
                [](std::span<const double> x) -> CoreResult<std::vector<double>> {
                  // The true minimum is (0, 0), but the gradient reported there is (0, 5). From
                  // the start the cost along the negative gradient is (1 - 2t)^2 + 25 t^2, which
                  // still falls for t below 4/29, so early steps can succeed. Near the origin the
                  // search is sent towards negative y, where the values rise.
                  return std::vector<double>{2.0 * x[0], 2.0 * x[1] + 5.0};
                });
  const std::vector<double> x0{1.0, 0.0};
  const std::vector<Bound> b{{-kInf, kInf}, {-kInf, kInf}};
  auto r = minimize_bounded(OptimizerConfig{}, f, x0, b);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_FALSE(r->converged);
  EXPECT_TRUE(r->message.starts_with("Stopped without convergence")) << r->message;
  ASSERT_TRUE(r->final_gradient);
  // Near y = 0 the entry is about 5. This check makes sure the search did not drift to y = -2.5,
  // where the reported gradient would vanish and convergence would look justified.
  EXPECT_GT(std::fabs((*r->final_gradient)[1]), 1.0);
}

TEST(Optimizer, FixedParameterReductionToGoldenSection) {
  auto f = quadratic({2.0, 0.3});
  const std::vector<double> x0{0.0, 0.0};
  const std::vector<Bound> b{{2.0, 2.0}, {0.0, 1.0}};
  auto r = minimize_bounded(OptimizerConfig{}, f, x0, b);
  ASSERT_TRUE(r);
  // One parameter is fixed, so a single free one with finite bounds remains and the search needs
  // no gradients. The message keeps a prefix that shows the reduction took place.
  EXPECT_EQ(r->message, "fixed-dim reduction: 1D golden-section search");
  EXPECT_EQ(r->parameters[0], 2.0);
  EXPECT_NEAR(r->parameters[1], 0.3, 1e-6);
  EXPECT_FALSE(r->final_gradient);
  EXPECT_EQ(r->n_gev, 0u);
  // The objective still receives points of full length, with the fixed value 2 filled in, although
  // the start gave 0 for it.
  for (const auto& p : f.points) EXPECT_EQ(p[0], 2.0);
}

TEST(Optimizer, FixedParameterReductionQuasiNewtonGradientZeroAtFixed) {
  auto f = quadratic({1.0, 7.0, -3.0});
  const std::vector<double> x0{0.0, 1.5, 0.0};
  const std::vector<Bound> b{{-kInf, kInf}, {1.5, 1.5}, {-kInf, kInf}};
  auto r = minimize_bounded(OptimizerConfig{}, f, x0, b);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->message, "fixed-dim reduction: Solver converged");
  EXPECT_EQ(r->parameters[1], 1.5);
  ASSERT_TRUE(r->final_gradient);
  ASSERT_EQ(r->final_gradient->size(), 3u);
  // The objective's own derivative at the fixed parameter is 4 * (1.5 - 7) = -22. The result has
  // to be widened from the two free entries back to three, with 0 in the fixed place.
  EXPECT_EQ((*r->final_gradient)[1], 0.0);
  EXPECT_NEAR(r->parameters[0], 1.0, 1e-6);
  EXPECT_NEAR(r->parameters[2], -3.0, 1e-6);
}

TEST(Optimizer, AllFixedEvaluatesOnce) {
  auto f = quadratic({0.0, 0.0});
  const std::vector<double> x0{9.0, 9.0};
  const std::vector<Bound> b{{1.0, 1.0}, {2.0, 2.0}};
  auto r = minimize_bounded(OptimizerConfig{}, f, x0, b);
  ASSERT_TRUE(r);
  EXPECT_EQ(f.points.size(), 1u);
  EXPECT_EQ(r->message, "all bounds degenerate");
  EXPECT_TRUE(r->converged);
  EXPECT_EQ(r->n_fev, 1u);
  EXPECT_EQ(r->n_iter, 0u);
  // The fixed values (1, 2) replace the start (9, 9), so the cost is 1 * 1^2 + 2 * 2^2 = 9.
  EXPECT_DOUBLE_EQ(r->fval, 1.0 + 8.0);
  EXPECT_EQ(r->fval, r->initial_fval);
}

// Whatever path ends the search, a best value that is not finite is no
// minimum and never reports `converged`; the stopping text stays, marked.
TEST(Optimizer, NonFiniteBestValueIsNeverConverged) {
  // A constant value with a zero gradient satisfies a gradient test straight away, so the
  // quasi-Newton case does reach its "Solver converged" text. What must then deny convergence is
  // the value itself. The table covers both infinities and NaN; minus infinity matters because it
  // compares lower than any finite cost.
  const auto everywhere = [](double v) {
    return FnObjective([v](std::span<const double>) -> CoreResult<double> { return v; },
                       [](std::span<const double> x) -> CoreResult<std::vector<double>> {
                         return std::vector<double>(x.size(), 0.0);
                       });
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    const char* name;
    double value;
    std::vector<double> x0;
    std::vector<Bound> bounds;
    std::string message;
  } cases[] = {
      {"all fixed", kInf, {1.0, 2.0}, {{1.0, 1.0}, {2.0, 2.0}}, "all bounds degenerate"},
      {"golden section", kInf, {0.5}, {{0.0, 1.0}}, "1D golden-section search"},
      {"reduced to golden section",
       nan,
       {0.5, 3.0},
       {{0.0, 1.0}, {3.0, 3.0}},
       "fixed-dim reduction: 1D golden-section search"},
      {"quasi-Newton", -kInf, {0.5, 0.5}, {{0.0, 1.0}, {0.0, 1.0}}, "Solver converged"},
  };
  for (const auto& c : cases) {
    auto f = everywhere(c.value);
    auto r = minimize_bounded(OptimizerConfig{}, f, c.x0, c.bounds);
    ASSERT_TRUE(r) << c.name;
    EXPECT_FALSE(r->converged) << c.name;
    EXPECT_EQ(r->message, c.message + " (objective not finite at the best point)") << c.name;
  }
}

TEST(Optimizer, OneDimensionalDegenerate) {
  auto f = quadratic({0.0});
  const std::vector<double> x0{0.0};
  const std::vector<Bound> b{{3.0, 3.0}};
  auto r = minimize_bounded(OptimizerConfig{}, f, x0, b);
  ASSERT_TRUE(r);
  // A problem with one parameter in total has its own text here, different from the one used when
  // several parameters are all fixed.
  EXPECT_EQ(r->message, "1D bounds degenerate");
  EXPECT_EQ(f.points.size(), 1u);
  EXPECT_EQ(f.points[0][0], 3.0);
  EXPECT_DOUBLE_EQ(r->fval, 9.0);
}

TEST(Optimizer, GoldenSectionWindowAndZeroPasses) {
  auto f = quadratic({0.2});
  const std::vector<double> x0{0.9};
  const std::vector<Bound> b{{0.0, 1.0}};
  OptimizerConfig cfg;
  // With no passes allowed, the cost is the set-up alone: three evaluations, the last two being
  // the inner points of the bracket. No pass has tested the width, so the result may not claim
  // convergence.
  cfg.max_iter = 0;
  auto r = minimize_bounded(cfg, f, x0, b);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->n_iter, 0u);
  EXPECT_EQ(r->n_fev, 3u);
  EXPECT_FALSE(r->converged);
  ASSERT_EQ(f.points.size(), 3u);
  // This is (sqrt(5) - 1) / 2, whose square equals 1 minus itself; that lets a shrunken bracket
  // reuse one of its inner points. The bracket [0.4, 1] is 0.6 wide, so the inner points lie near
  // 0.629 and 0.771.
  const double g = 0.6180339887498949;
  EXPECT_DOUBLE_EQ(f.points[1][0], 1.0 - g * 0.6);  // bracket [0.4, 1]
  EXPECT_DOUBLE_EQ(f.points[2][0], 0.4 + g * 0.6);
}

TEST(Optimizer, GoldenSectionConvergesAndCounts) {
  auto f = quadratic({0.2});
  const std::vector<double> x0{0.0};
  const std::vector<Bound> b{{0.0, 1.0}};
  OptimizerConfig cfg;
  cfg.tol = 0.0;  // uses 1e-8
  auto r = minimize_bounded(cfg, f, x0, b);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->converged);
  EXPECT_NEAR(r->parameters[0], 0.2, 1e-7);
  EXPECT_EQ(r->n_fev, f.points.size());
  // Ten passes would mean 12 evaluations: three for the set-up and one in each of the first nine
  // passes. A change that evaluates both inner points again, or that evaluates after the final
  // width test, breaks this equality.
  EXPECT_EQ(r->n_fev, 3 + r->n_iter - 1);  // the last pass only tests the width
  EXPECT_EQ(r->n_gev, 0u);
  EXPECT_FALSE(r->final_gradient);
}

TEST(Optimizer, OneParameterHalfOpenUsesQuasiNewtonEvenWhenSmooth) {
  auto f = quadratic({2.0});
  const std::vector<double> x0{1.0};
  const std::vector<Bound> b{{0.0, kInf}};
  OptimizerConfig cfg;
  cfg.smooth_bounds = true;
  auto r = minimize_bounded(cfg, f, x0, b);
  ASSERT_TRUE(r);
  // The plain text without the "smooth-bounds: " prefix shows that the setting has no effect on a
  // problem with one parameter. Golden section is no option either, since an infinite end leaves
  // no finite interval to divide.
  EXPECT_EQ(r->message, "Solver converged");
  EXPECT_NEAR(r->parameters[0], 2.0, 1e-6);
}

TEST(Optimizer, SmoothBoundsStaysInsideAndReevaluates) {
  auto f = rosenbrock();
  const std::vector<double> x0{-1.2, 1.0};
  const std::vector<Bound> b{{-2.0, 0.5}, {0.0, kInf}};
  OptimizerConfig cfg;
  cfg.smooth_bounds = true;
  auto r = minimize_bounded(cfg, f, x0, b);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->message.rfind("smooth-bounds: ", 0), 0u) << r->message;
  EXPECT_LE(r->parameters[0], 0.5);
  EXPECT_GE(r->parameters[0], -2.0);
  EXPECT_GE(r->parameters[1], 0.0);
  // The minimum lies on the bound 0.5, which a smooth map of the whole real line onto the open
  // interval reaches only in the limit. Hence the looser tolerance here, where the projected
  // search is required to hit the bound exactly.
  EXPECT_NEAR(r->parameters[0], 0.5, 1e-3);
  EXPECT_EQ(f.points.back(), r->parameters);  // final value evaluated afresh
  ASSERT_TRUE(r->final_gradient);
}

TEST(Optimizer, SmoothTransformsRoundTrip) {
  // The choice depends on which ends are finite. Equal ends get the identity, because a logit over
  // an interval of zero width would divide zero by zero. The sample values for the bounded cases
  // lie strictly inside, since a value on a finite bound corresponds to infinity.
  const std::vector<BoundTransform> t{bound_transform_for({-1.0, 3.0}), bound_transform_for({2.0, kInf}),
                                      bound_transform_for({-kInf, 4.0}), bound_transform_for({-kInf, kInf}),
                                      bound_transform_for({1.0, 1.0})};
  EXPECT_TRUE(std::holds_alternative<LogitTransform>(t[0]));
  EXPECT_TRUE(std::holds_alternative<LowerTransform>(t[1]));
  EXPECT_TRUE(std::holds_alternative<UpperTransform>(t[2]));
  EXPECT_TRUE(std::holds_alternative<IdentityTransform>(t[3]));
  EXPECT_TRUE(std::holds_alternative<IdentityTransform>(t[4]));
  const std::vector<double> x{0.5, 2.5, 3.0, -7.0, 1.0};
  const auto back = from_unbounded(t, to_unbounded(t, x));
  for (std::size_t i = 0; i < x.size(); ++i) EXPECT_NEAR(back[i], x[i], 1e-12) << i;
}

TEST(Optimizer, NegativeTolFailsBeforeEvaluation) {
  auto f = quadratic({0.0, 0.0});
  const std::vector<double> x0{1.0, 1.0};
  const std::vector<Bound> b{{-kInf, kInf}, {-kInf, kInf}};
  OptimizerConfig cfg;
  cfg.tol = -1.0;
  auto r = minimize_bounded(cfg, f, x0, b);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), CoreError::Kind::Validation);
  EXPECT_EQ(r.error().payload_text().rfind("Invalid optimizer configuration (tol): ", 0), 0u);
  // The configuration is checked before the objective is touched, so a refused call costs no
  // evaluation.
  EXPECT_TRUE(f.points.empty());
}

TEST(Optimizer, LengthMismatchAndReversedBounds) {
  auto f = quadratic({0.0, 0.0});
  const std::vector<double> x0{1.0, 1.0};
  const std::vector<Bound> b1{{-kInf, kInf}};
  auto r = minimize_bounded(OptimizerConfig{}, f, x0, b1);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().payload_text(), "Parameter and bounds length mismatch: 2 != 1");
  const std::vector<Bound> b2{{1.0, 0.0}, {0.0, 1.0}};
  EXPECT_FALSE(minimize_bounded(OptimizerConfig{}, f, x0, b2));
  // Covers both calls above: neither the length mismatch nor the reversed pair (1, 0) may reach
  // the objective.
  EXPECT_TRUE(f.points.empty());
}

TEST(Optimizer, AutomaticMemory) {
  // The three values agree with a fifth of the argument, kept between 10 and 50: 120 gives 24, 20
  // would give 4 and is raised to 10, and 400 would give 80 and is cut to 50.
  EXPECT_EQ(automatic_memory(120), 24u);
  EXPECT_EQ(automatic_memory(20), 10u);
  EXPECT_EQ(automatic_memory(400), 50u);
}

TEST(Optimizer, ZeroIterationsEvaluatesStartOnce) {
  auto f = quadratic({1.0, 1.0});
  const std::vector<double> x0{0.0, 0.0};
  const std::vector<Bound> b{{-kInf, kInf}, {-kInf, kInf}};
  OptimizerConfig cfg;
  cfg.max_iter = 0;
  auto r = minimize_bounded(cfg, f, x0, b);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->n_fev, 1u);
  EXPECT_EQ(r->n_gev, 1u);
  EXPECT_EQ(r->n_iter, 0u);
  // The gradient at the start is (-2, -4), so the point is not stationary and the iteration limit
  // is the true reason for stopping. The next test is the counterpart, where a zero gradient at
  // the start gives convergence with no iterations.
  EXPECT_EQ(r->message, "Maximum number of iterations reached");
  EXPECT_FALSE(r->converged);
}

TEST(Optimizer, VanishingGradientAtStartConvergesWithoutIterations) {
  auto f = quadratic({1.0, 1.0});
  const std::vector<double> x0{1.0, 1.0};
  const std::vector<Bound> b{{-kInf, kInf}, {-kInf, kInf}};
  auto r = minimize_bounded(OptimizerConfig{}, f, x0, b);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->n_iter, 0u);
  EXPECT_TRUE(r->converged);
  EXPECT_EQ(r->message, "Solver converged");
}

TEST(Optimizer, ValueFailureInsideSearchIsWrapped) {
  int calls = 0;
  FnObjective f(
      [&calls](std::span<const double> x) -> CoreResult<double> {
        // The first two evaluations succeed, so the failure falls inside the search and not on the
        // start value. That decides the outcome: here the error is wrapped and becomes a
        // validation error, while a failing start value keeps its own kind, as
        // StartValueFailureIsReturnedUnchanged checks.
        if (++calls > 2) return core::fail(CoreError::computation("boom"));
        return x[0] * x[0] + x[1] * x[1];
      },
      [](std::span<const double> x) -> CoreResult<std::vector<double>> {
        return std::vector<double>{2 * x[0], 2 * x[1]};
      });
  const std::vector<double> x0{1.0, 1.0};
  const std::vector<Bound> b{{-kInf, kInf}, {-kInf, kInf}};
  auto r = minimize_bounded(OptimizerConfig{}, f, x0, b);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), CoreError::Kind::Validation);
  EXPECT_EQ(r.error().payload_text(), "Optimization failed: Computation error: boom");
}

TEST(Optimizer, NonFiniteTrialStepsAreRetreatedFrom) {
  // Undefined beyond x = 3.5: the first full step lands there.
  FnObjective f(
      [](std::span<const double> x) -> CoreResult<double> {
        // The gradient at the start (0, 1) is (-6, 2), so a step t along its negative puts x at 6t
        // and crosses 3.5 once t exceeds about 0.58. The minimum at x = 3 lies close to that edge,
        // so the search must shorten its step without giving up.
        if (x[0] > 3.5) return std::nan("");
        return (x[0] - 3.0) * (x[0] - 3.0) + x[1] * x[1];
      },
      [](std::span<const double> x) -> CoreResult<std::vector<double>> {
        if (x[0] > 3.5) return std::vector<double>{std::nan(""), std::nan("")};
        return std::vector<double>{2 * (x[0] - 3.0), 2 * x[1]};
      });
  const std::vector<double> x0{0.0, 1.0};
  const std::vector<Bound> b{{-kInf, kInf}, {-kInf, kInf}};
  auto r = minimize_bounded(OptimizerConfig{}, f, x0, b);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_TRUE(r->converged);
  EXPECT_NEAR(r->parameters[0], 3.0, 1e-6);
}

TEST(Optimizer, StartValueFailureIsReturnedUnchanged) {
  FnObjective f(
      [](std::span<const double>) -> CoreResult<double> { return core::fail(CoreError::computation("bad start")); });
  const std::vector<double> x0{1.0, 1.0};
  const std::vector<Bound> b{{-kInf, kInf}, {-kInf, kInf}};
  auto r = minimize_bounded(OptimizerConfig{}, f, x0, b);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), CoreError::Kind::Computation);
}

TEST(Optimizer, CentralDifferenceDefaultGradient) {
  FnObjective f([](std::span<const double> x) -> CoreResult<double> { return x[0] * x[0] * x[1]; });
  const std::vector<double> x{3.0, 2.0};
  auto g = f.gradient(x);
  ASSERT_TRUE(g);
  // For x^2 y at (3, 2) the derivatives are 2 * 3 * 2 = 12 and 3^2 = 9. No gradient was supplied,
  // so the four recorded points are the central differences themselves.
  EXPECT_NEAR((*g)[0], 12.0, 1e-5);
  EXPECT_NEAR((*g)[1], 9.0, 1e-5);
  EXPECT_EQ(f.points.size(), 4u);
}

TEST(Optimizer, ClampKeepsNaNAndUsesShorterList) {
  const std::vector<double> v{-1.0, std::nan(""), 5.0};
  const std::vector<Bound> b{{0.0, 1.0}, {0.0, 1.0}};
  const auto c = clamp_to_bounds(v, b);
  // Three values against two bounds give two results, so the 5 is dropped. NaN fails both
  // comparisons of a clamp and passes through, which leaves it to the caller to notice.
  ASSERT_EQ(c.size(), 2u);
  EXPECT_EQ(c[0], 0.0);
  EXPECT_TRUE(std::isnan(c[1]));
}

// ---- The line search on the test functions of More and Thuente (1994) ----

class Phi : public detail::LbfgsProblem {
 public:
  // Wraps a function of one variable, which returns its value and slope as a pair, as a problem
  // with one parameter. With the line starting at 0 in direction 1, the point equals the step
  // length, so the gradient is directly the slope along the line.
  explicit Phi(std::function<std::pair<double, double>(double)> f) : f_(std::move(f)) {}
  std::expected<double, std::string> cost(std::span<const double> x) override { return f_(x[0]).first; }
  std::expected<void, std::string> gradient(std::span<const double> x, std::vector<double>& out) override {
    out.assign(1, f_(x[0]).second);
    return {};
  }

 private:
  std::function<std::pair<double, double>(double)> f_;
};

// Both square roots stay positive for nonzero b1 and b2, so the divisions by r1 and r2 are defined
// even at a = 0 and a = 1. The slope at 0 is -gam(b1) / sqrt(1 + b2^2), which is negative, as the
// search requires.
std::pair<double, double> yanai(double a, double b1, double b2) {
  auto gam = [](double b) { return std::sqrt(1.0 + b * b) - b; };
  const double r1 = std::sqrt((1 - a) * (1 - a) + b2 * b2);
  const double r2 = std::sqrt(a * a + b1 * b1);
  return {gam(b1) * r1 + gam(b2) * r2, gam(b1) * (a - 1) / r1 + gam(b2) * a / r2};
}

TEST(MoreThuente, TestFunctionsMeetStrongWolfe) {
  const double pi = 3.14159265358979323846;
  struct Case {
    const char* name;
    std::function<std::pair<double, double>(double)> f;
    double c1, c2;
  };
  const std::vector<Case> cases{
      {"f1",
       [](double a) {
         return std::pair{-a / (a * a + 2.0), (a * a - 2.0) / std::pow(a * a + 2.0, 2)};
       },
       1e-3, 0.1},
      {"f2",
       [](double a) {
         // Without the shift the slope at 0 would be zero and there would be no descent direction.
         // With it the slope is about -5.1e-7, so the curvature condition asks for a slope below
         // about 5.1e-8 near the minimum at a = 1.596.
         const double t = a + 0.004;
         return std::pair{std::pow(t, 5) - 2 * std::pow(t, 4), 5 * std::pow(t, 4) - 8 * std::pow(t, 3)};
       },
       0.1, 0.1},
      {"f3",
       [pi](double a) {
         // The three pieces join smoothly: at a = 0.99 both the line and the parabola give 0.01
         // with slope -1. The sine term adds many small waves, and at 0 it cuts the slope from -1
         // to -0.01, so an accepted point needs a slope of at most 0.001 in size.
         const double beta = 0.01, l = 39.0;
         double p, dp;
         if (a <= 1 - beta) {
           p = 1 - a;
           dp = -1;
         } else if (a >= 1 + beta) {
           p = a - 1;
           dp = 1;
         } else {
           p = (a - 1) * (a - 1) / (2 * beta) + beta / 2;
           dp = (a - 1) / beta;
         }
         return std::pair{p + 2 * (1 - beta) / (l * pi) * std::sin(l * pi * a / 2),
                          dp + (1 - beta) * std::cos(l * pi * a / 2)};
       },
       0.1, 0.1},
      {"f4", [](double a) { return yanai(a, 0.001, 0.001); }, 1e-3, 1e-3},
      {"f5", [](double a) { return yanai(a, 0.01, 0.001); }, 1e-3, 1e-3},
      {"f6", [](double a) { return yanai(a, 0.001, 0.01); }, 1e-3, 1e-3},
  };
  for (const Case& c : cases) {
    // The first trial steps span six orders of magnitude, so the search has to extend steps that
    // are far too short as well as shrink ones that are far too long.
    for (double a0 : {1e-3, 1e-1, 1e1, 1e3}) {
      Phi phi(c.f);
      detail::LbfgsSettings s;
      s.c1 = c.c1;
      s.c2 = c.c2;
      s.step_min = 0.0;
      const auto [f0, g0] = c.f(0.0);
      const std::vector<double> x{0.0}, g{g0}, d{1.0};
      detail::SearchLine line;
      line.x = x;
      line.direction = d;
      auto r = detail::more_thuente_search(phi, line, f0, g, a0, s);
      ASSERT_TRUE(r) << c.name << " " << a0 << ": " << r.error();
      const double a = r->step;
      // First the sufficient decrease, then the curvature condition, which has a tiny allowance
      // for rounding. For f1 the slope at 0 is -0.5 and c2 is 0.1, so the accepted slope may be at
      // most 0.05 in size.
      EXPECT_LE(r->f, f0 + c.c1 * a * g0) << c.name << " a0=" << a0;
      EXPECT_LE(std::fabs(r->g[0]), c.c2 * std::fabs(g0) * (1 + 1e-12)) << c.name << " a0=" << a0 << " a=" << a;
    }
  }
}

TEST(MoreThuente, AscentDirectionIsRefused) {
  Phi phi([](double a) { return std::pair{a * a, 2 * a}; });
  // The slope along the line is 2 * 1 = 2, which is uphill. The search must report an error here
  // and not return a step.
  const std::vector<double> x{1.0}, g{2.0}, d{1.0};
  detail::SearchLine line;
  line.x = x;
  line.direction = d;
  auto r = detail::more_thuente_search(phi, line, 1.0, g, 1.0, detail::LbfgsSettings{});
  EXPECT_FALSE(r);
}

// Two pieces meeting at a kink in x = 0, each with a minimum of its own: on
// the right (x - 1)^2 (cost 0 at x = 1), on the left 2 (x + 1)^2 - 1 (cost
// -1 at x = -1); y follows 0.1 x. The first parameter is held at 2 and plays
// no part. Declares its kink when asked to.
class TwoPieces final : public ObjectiveFunction {
 public:
  explicit TwoPieces(bool declare) : declare_(declare) {}
  CoreResult<double> value(std::span<const double> p) override {
    const double x = p[1], y = p[2];
    // Both pieces give 1 at x = 0, so the cost is continuous there, but the slopes are -2 on the
    // right and 4 on the left. The joint is thus a local peak in x, and a descent that starts on
    // the right has no reason to cross it.
    const double g = x >= 0.0 ? (x - 1.0) * (x - 1.0) : 2.0 * (x + 1.0) * (x + 1.0) - 1.0;
    return g + (y - 0.1 * x) * (y - 0.1 * x) + (p[0] - 2.0) * (p[0] - 2.0);
  }
  CoreResult<std::vector<double>> gradient(std::span<const double> p) override {
    ++gradient_calls;
    const double x = p[1], y = p[2];
    const double dg = x >= 0.0 ? 2.0 * (x - 1.0) : 4.0 * (x + 1.0);
    return std::vector<double>{2.0 * (p[0] - 2.0), dg - 0.2 * (y - 0.1 * x), 2.0 * (y - 0.1 * x)};
  }
  std::optional<std::vector<KinkSite>> kinks() const override {
    if (!declare_) return std::nullopt;
    // The site names the parameter by its index in the full vector, then the place of the kink.
    // Index 1 is deliberate ground for the tests: parameter 0 is fixed and removed, so the search
    // has to translate the index to its reduced problem.
    return std::vector<KinkSite>{{1, 0.0}};
  }
  int gradient_calls = 0;

 private:
  bool declare_;
};

TEST(Optimizer, DeclaredKinkIsCrossedToTheLowerPiece) {
  const std::vector<Bound> b{{2.0, 2.0}, {-5.0, 5.0}, {-5.0, 5.0}};
  const std::vector<double> x0{2.0, 2.0, 0.0};
  // Blind to the kink, the search ends in the piece it starts in.
  TwoPieces blind(false);
  auto stays = minimize_bounded(OptimizerConfig{}, blind, x0, b);
  ASSERT_TRUE(stays) << stays.error().to_string();
  EXPECT_TRUE(stays->converged) << stays->message;
  EXPECT_NEAR(stays->parameters[1], 1.0, 1e-5);
  // Told where the kink is, it tries the other side before it reports a
  // minimum, and goes on from there.
  TwoPieces told(true);
  auto crosses = minimize_bounded(OptimizerConfig{}, told, x0, b);
  ASSERT_TRUE(crosses) << crosses.error().to_string();
  EXPECT_TRUE(crosses->converged) << crosses->message;
  EXPECT_NEAR(crosses->parameters[1], -1.0, 1e-5);
  EXPECT_NEAR(crosses->parameters[2], -0.1, 1e-5);
  EXPECT_NEAR(crosses->fval, -1.0, 1e-9);
  EXPECT_EQ(crosses->parameters[0], 2.0);
  // Trying the other side means more work than the blind search does, and this limits it to three
  // times the gradient calls plus a small constant.
  EXPECT_LT(told.gradient_calls, 3 * blind.gradient_calls + 10);
}

TEST(Optimizer, OneParameterSearchCoversBothPiecesOfAKink) {
  // One free parameter (the others held): the golden-section bracket around
  // the start 4 covers [0, 5] only; the declared kink sends a second search
  // over [-5, 0], where the lower minimum lies.
  const std::vector<Bound> b{{2.0, 2.0}, {-5.0, 5.0}, {0.0, 0.0}};
  const std::vector<double> x0{2.0, 4.0, 0.0};
  // With y held at 0 the right piece is (x - 1)^2 + 0.01 x^2, which is lowest at 2 / 2.02 = 0.990
  // with cost 0.0099. The left piece is 2 (x + 1)^2 - 1 + 0.01 x^2, lowest at -4 / 4.02 = -0.995
  // with cost about -0.990.
  struct Case {
    bool declare;
    double x;
    double f;
  } cases[] = {{false, 2.0 / 2.02, 0.02 / 2.02}, {true, -4.0 / 4.02, -1.0 + 2.0 * std::pow(0.02 / 4.02, 2) + 0.01 * std::pow(4.0 / 4.02, 2)}};
  for (const Case& c : cases) {
    TwoPieces f(c.declare);
    auto r = minimize_bounded(OptimizerConfig{}, f, x0, b);
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_TRUE(r->converged) << r->message;
    EXPECT_EQ(r->message, "fixed-dim reduction: 1D golden-section search");
    // With y held at 0 the pieces' minima move to x = 2 / 2.02 and -4 / 4.02.
    EXPECT_NEAR(r->parameters[1], c.x, 1e-5) << c.declare;
    EXPECT_NEAR(r->fval, c.f, 1e-9) << c.declare;
  }
}

// f(x, y) = a(x) + (y - x)^2 with a joint at x = 0: a = (x - 1)^2 for x >= 0
// and 2 (x + 1)^2 - 1 below (continuous there). The piece x >= 0 has its
// minimum 0 at (1, 1), the other -1 at (-1, -1); no point beyond the joint
// with y held at 1 is below 0, so only a search started there, moving y
// along, reaches the lower piece.
class CoupledPieces final : public ObjectiveFunction {
 public:
  CoreResult<double> value(std::span<const double> p) override {
    const double x = p[0], y = p[1];
    // With y held at 1, the lowest cost for x below 0 is at x = -1/3: 2 * 4/9 - 1 + 16/9 = 1.67.
    // That is well above the 0 already found at (1, 1), so comparing values across the joint
    // without moving y would miss the lower piece.
    const double a = x >= 0.0 ? (x - 1.0) * (x - 1.0) : 2.0 * (x + 1.0) * (x + 1.0) - 1.0;
    return a + (y - x) * (y - x);
  }
  CoreResult<std::vector<double>> gradient(std::span<const double> p) override {
    const double x = p[0], y = p[1];
    const double da = x >= 0.0 ? 2.0 * (x - 1.0) : 4.0 * (x + 1.0);
    return std::vector<double>{da - 2.0 * (y - x), 2.0 * (y - x)};
  }
  std::optional<std::vector<KinkSite>> kinks() const override { return std::vector<KinkSite>{{0, 0.0}}; }
};

TEST(Optimizer, SearchAgainFromBeyondAJointWhereTheCostFalls) {
  CoupledPieces f;
  const std::vector<Bound> b{{-5.0, 5.0}, {-5.0, 5.0}};
  // Both ways of handling bounds must cross the joint. With smooth bounds the search runs in
  // transformed variables, while the joint is declared in the original ones.
  for (const bool smooth : {false, true}) {
    OptimizerConfig config;
    config.smooth_bounds = smooth;
    auto r = minimize_bounded(config, f, std::vector<double>{0.5, 0.5}, b);
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_TRUE(r->converged) << r->message;
    EXPECT_NEAR(r->parameters[0], -1.0, 1e-5) << smooth;
    EXPECT_NEAR(r->parameters[1], -1.0, 1e-5) << smooth;
    EXPECT_NEAR(r->fval, -1.0, 1e-9) << smooth;
  }
}

// An outward gradient entry is dropped on either bound, also where a bound
// far from 1 is missed by the rounding of a rescaled variable; an inward one
// and one beside an open side stay.
TEST(Optimizer, ProjectedGradientDropsOutwardEntriesAtBothBounds) {
  const double big = 123456.7;
  const std::vector<detail::BoxBound> bounds{{0.0, 2.0}, {0.0, 2.0}, {0.9, 1.1}, {0.9, 1.1}, {0.0, big}, {-kInf, kInf}};
  // The fifth value lies two representable steps below its upper bound, the kind of gap a scaling
  // and its inverse can leave. An exact comparison would treat it as an interior point and keep
  // its entry.
  const std::vector<double> x{0.0, 2.0, 1.1, 0.9, std::nextafter(std::nextafter(big, 0.0), 0.0), 0.0};
  // Descent moves against the gradient, so a positive entry points outward at a lower bound and a
  // negative one at an upper bound. The first five entries are of that kind and become 0; the last
  // belongs to an open parameter and stays at -4.
  std::vector<double> g{0.5, -0.587, -0.2, 0.3, -1.0, -4.0};
  detail::project_gradient(x, bounds, g);
  EXPECT_EQ(g, (std::vector<double>{0.0, 0.0, 0.0, 0.0, 0.0, -4.0}));
  std::vector<double> inward{-0.5, 0.587, 0.2, -0.3, 1.0, 4.0};
  const std::vector<double> kept = inward;
  detail::project_gradient(x, bounds, inward);
  EXPECT_EQ(inward, kept);
}

}  // namespace
}  // namespace qx::inference
