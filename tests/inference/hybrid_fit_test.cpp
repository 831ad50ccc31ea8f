// The Hessian of the hybrid fit: central differences that stay within the
// bounds, so a gradient that refuses points beyond a bound (as some
// densities refuse their parameters) still yields uncertainties at a minimum
// on the bound; second order, so a cubic term leaves them exact; a parameter
// held by equal bounds takes no row; the LU inverse and its diagonal
// fallback.
#include <cmath>

#include <gtest/gtest.h>

#include "inference/hessian.hpp"
#include "inference/hybrid_fit.hpp"
#include "inference/hybrid_hessian.hpp"

namespace qx::inference {
namespace {

// f = (x0 - 1)^2 + x0 x1 + 2 x1^2, defined only for x1 <= 3.
GradientFn bounded_quadratic() {
  return [](std::span<const double> x) -> CoreResult<std::vector<double>> {
    if (x[1] > 3.0) return core::fail(CoreError::validation("parameter out of range"));
    return std::vector<double>{2.0 * (x[0] - 1.0) + x[1], x[0] + 4.0 * x[1]};
  };
}

TEST(HybridHessian, StaysWithinTheUpperBound) {
  const std::vector<Bound> bounds{{-10.0, 10.0}, {0.0, 3.0}};
  const std::vector<double> at_bound{0.5, 3.0};
  // The plain forward step would have left the bound.
  EXPECT_FALSE(numerical_hessian_from(bounded_quadratic(), at_bound));

  auto u = hybrid_uncertainties(bounded_quadratic(), at_bound, bounds);
  ASSERT_TRUE(u);
  EXPECT_FALSE(u->inversion_failed);
  // Inverse of [[2, 1], [1, 4]] is [[4, -1], [-1, 2]] / 7.
  EXPECT_NEAR(u->uncertainties[0], std::sqrt(4.0 / 7.0), 1e-9);
  EXPECT_NEAR(u->uncertainties[1], std::sqrt(2.0 / 7.0), 1e-9);
  ASSERT_TRUE(u->covariance);
  EXPECT_NEAR((*u->covariance)[1], -1.0 / 7.0, 1e-9);
}

// x1 held by equal bounds: only x0 is differentiated (d2f/dx0^2 = 2).
TEST(HybridHessian, HeldParameterHasNoRow) {
  const std::vector<Bound> bounds{{-10.0, 10.0}, {2.0, 2.0}};
  const std::vector<double> x{0.0, 2.0};
  auto u = hybrid_uncertainties(bounded_quadratic(), x, bounds);
  ASSERT_TRUE(u);
  EXPECT_NEAR(u->uncertainties[0], std::sqrt(0.5), 1e-9);
  EXPECT_EQ(u->uncertainties[1], 0.0);
  ASSERT_TRUE(u->covariance);
  EXPECT_NEAR((*u->covariance)[0], 0.5, 1e-9);
  EXPECT_EQ((*u->covariance)[1], 0.0);
  EXPECT_EQ((*u->covariance)[2], 0.0);
  EXPECT_EQ((*u->covariance)[3], 0.0);
}

// f = x^2 / 2 + x^3 / 3 at x = 0: f'' = 1, sigma = 1. A forward difference
// reads f''(h / 2) = 1 + h, central differences read 1 exactly.
TEST(HybridHessian, CentralDifferencesCancelTheCubicTerm) {
  const GradientFn g = [](std::span<const double> x) -> CoreResult<std::vector<double>> {
    return std::vector<double>{x[0] + x[0] * x[0]};
  };
  const std::vector<Bound> bounds{{-1.0, 1.0}};
  auto u = hybrid_uncertainties(g, std::vector<double>{0.0}, bounds);
  ASSERT_TRUE(u);
  EXPECT_NEAR(u->uncertainties[0], 1.0, 1e-12);
}

TEST(HybridHessian, SingularHessianFallsBackToTheDiagonal) {
  // f = (x0 + x1)^2: the Hessian [[2, 2], [2, 2]] has no inverse.
  const GradientFn g = [](std::span<const double> x) -> CoreResult<std::vector<double>> {
    const double s = 2.0 * (x[0] + x[1]);
    return std::vector<double>{s, s};
  };
  const std::vector<Bound> bounds{{-1.0, 1.0}, {-1.0, 1.0}};
  auto u = hybrid_uncertainties(g, std::vector<double>{0.0, 0.0}, bounds);
  ASSERT_TRUE(u);
  EXPECT_TRUE(u->inversion_failed);
  EXPECT_FALSE(u->covariance);
  EXPECT_NEAR(u->uncertainties[0], 1.0 / std::sqrt(2.0), 1e-9);
  EXPECT_FALSE(invert_hessian_lu(Eigen::MatrixXd::Constant(2, 2, 2.0), 2));
}

}  // namespace
}  // namespace qx::inference
