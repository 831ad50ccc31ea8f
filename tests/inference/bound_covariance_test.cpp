// Which parameters on a bound a fit holds for the others' covariance, and
// what it reports for them (inference/bound_covariance.hpp), on Hessians
// written out by hand: an indefinite one whose bound parameter, held, leaves
// a positive definite one; a positive definite one whose gradient falls out
// of the box (held only under FallingBeyond); one that holding does not
// mend (left as it was); a push too small to count.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "inference/bound_covariance.hpp"

namespace qx::inference {
namespace {

constexpr double kNoUpperBound = std::numeric_limits<double>::infinity();

Eigen::MatrixXd matrix(std::size_t k, std::vector<double> rows) {
  Eigen::MatrixXd m(static_cast<Eigen::Index>(k), static_cast<Eigen::Index>(k));
  for (std::size_t r = 0; r < k; ++r) {
    for (std::size_t c = 0; c < k; ++c) m(static_cast<Eigen::Index>(r), static_cast<Eigen::Index>(c)) = rows[r * k + c];
  }
  return m;
}

TEST(BoundCovariance, HoldsWhereTheLikelihoodFallsBeyondTheBound) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    std::string what;
    std::vector<double> h;
    std::vector<double> x, g;
    std::vector<Bound> bounds;
    BoundHoldRule rule;
    std::vector<std::size_t> held;
    std::vector<double> one_sided;   // per held parameter (NaN: none)
    std::vector<double> covariance;  // k x k, the result
  } cases[] = {
      // Indefinite (eigenvalues -1 and 3) with x0 on its lower bound: held,
      // x1 alone has curvature 1; x0's profiled curvature 1 - 4 < 0 and no
      // slope give it no one-sided interval.
      {"indefinite", {1, 2, 2, 1}, {0, 0.5}, {0, 0}, {{0, 10}, {-10, 10}}, BoundHoldRule::FallingBeyond, {0}, {nan},
       {0, 0, 0, 1}},
      {"indefinite, binned rule", {1, 2, 2, 1}, {0, 0.5}, {0, 0}, {{0, 10}, {-10, 10}},
       BoundHoldRule::NotPositiveDefinite, {0}, {nan}, {0, 0, 0, 1}},
      // Positive definite, the NLL falling below x0's bound at slope 0.5:
      // x0 is held, its one-sided interval 1 / (0.5 + sqrt(0.25 + 1.5)).
      {"falling", {2, 1, 1, 2}, {0, 0.5}, {0.5, 0}, {{0, 10}, {-10, 10}}, BoundHoldRule::FallingBeyond, {0},
       {1.0 / (0.5 + std::sqrt(1.75))}, {0, 0, 0, 0.5}},
      // The binned rule keeps the full inverse there.
      {"falling, binned rule", {2, 1, 1, 2}, {0, 0.5}, {0.5, 0}, {{0, 10}, {-10, 10}},
       BoundHoldRule::NotPositiveDefinite, {}, {}, {2.0 / 3, -1.0 / 3, -1.0 / 3, 2.0 / 3}},
      // On the upper bound, falling above it.
      {"falling above", {2, 1, 1, 2}, {0.5, 3}, {0, -0.5}, {{-10, 10}, {-kNoUpperBound, 3}}, BoundHoldRule::FallingBeyond, {1},
       {1.0 / (0.5 + std::sqrt(1.75))}, {0.5, 0, 0, 0}},
      // A slope of 1e-4 per spread (1 / sqrt(2)) beyond the bound is within
      // what a converged search leaves: not held.
      {"negligible push", {2, 1, 1, 2}, {0, 0.5}, {1e-4, 0}, {{0, 10}, {-10, 10}}, BoundHoldRule::FallingBeyond, {},
       {}, {2.0 / 3, -1.0 / 3, -1.0 / 3, 2.0 / 3}},
      // Rising beyond the bound, inside: nothing to hold.
      {"rising", {2, 1, 1, 2}, {0, 0.5}, {-0.5, 0}, {{0, 10}, {-10, 10}}, BoundHoldRule::FallingBeyond, {}, {},
       {2.0 / 3, -1.0 / 3, -1.0 / 3, 2.0 / 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::size_t k = c.x.size();
    Eigen::MatrixXd h = matrix(k, c.h);
    std::vector<std::size_t> free(k);
    for (std::size_t i = 0; i < k; ++i) free[i] = i;
    const BoundCovariance r = covariance_at_bounds(h, c.x, c.g, c.bounds, free, c.rule, ridged_cholesky_inverter());
    EXPECT_EQ(h, matrix(k, c.h));
    ASSERT_EQ(r.held.size(), c.held.size());
    for (std::size_t j = 0; j < c.held.size(); ++j) {
      EXPECT_EQ(r.held[j].position, c.held[j]);
      if (std::isnan(c.one_sided[j])) {
        EXPECT_TRUE(std::isnan(r.held[j].uncertainty)) << r.held[j].uncertainty;
      } else {
        EXPECT_NEAR(r.held[j].uncertainty, c.one_sided[j], 1e-12);
      }
    }
    ASSERT_TRUE(r.inversion.inverted);
    EXPECT_TRUE(r.inversion.positive_definite);
    ASSERT_EQ(r.covariance.size(), k * k);
    for (std::size_t e = 0; e < k * k; ++e) EXPECT_NEAR(r.covariance[e], c.covariance[e], 1e-12) << e;
  }
}

// Holding x0 on its bound leaves [[1, 2], [2, 1]], still indefinite: the
// Hessian's trouble lies elsewhere, and the inversion goes on as without a
// bound (its ridge).
TEST(BoundCovariance, AHoldThatDoesNotMendTheHessianIsNotMade) {
  Eigen::MatrixXd h = matrix(3, {1, 0, 0, 0, 1, 2, 0, 2, 1});
  const std::vector<double> x{0, 0, 0}, g{0, 0, 0};
  const std::vector<Bound> bounds{{0, 1}, {-1, 1}, {-1, 1}};
  const std::vector<std::size_t> free{0, 1, 2};
  const BoundCovariance r =
      covariance_at_bounds(h, x, g, bounds, free, BoundHoldRule::FallingBeyond, ridged_cholesky_inverter());
  EXPECT_TRUE(r.held.empty());
  EXPECT_FALSE(r.inversion.positive_definite);
  EXPECT_GT(r.inversion.ridge, 0.0);
  EXPECT_EQ(r.on_bound[0], -1);
}

}  // namespace
}  // namespace qx::inference
