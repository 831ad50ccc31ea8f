// The inverse of the Hessian step (LAPACK's blocked Cholesky factor and
// inverse) against Eigen's LLT solve, at sizes on either side of the
// blocking switches, and its refusals: a pivot that is not positive inside
// a later block, and a NaN entry (which the factorisation lets through) are
// rescued by no ridge below the largest and fall to the pivoted LU, which
// refuses them as well; the matrix handed in comes back unchanged.
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>
#include <Eigen/Cholesky>

#include "inference/hessian_internal.hpp"

namespace {

using Eigen::Index;
using Eigen::MatrixXd;

MatrixXd random_spd(Index n, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> normal;
  MatrixXd a(n, n);
  for (Index j = 0; j < n; ++j) {
    for (Index i = 0; i < n; ++i) a(i, j) = normal(rng);
  }
  MatrixXd h = a.transpose() * a / static_cast<double>(n);
  h.diagonal().array() += 0.5;
  return h;
}

TEST(HessianInverse, AgreesWithEigensSolveAndIsExactlySymmetric) {
  for (const Index n : {Index{1}, Index{5}, Index{63}, Index{65}, Index{257}, Index{600}}) {
    SCOPED_TRACE(n);
    MatrixXd h = random_spd(n, static_cast<unsigned>(n));
    const MatrixXd before = h;
    std::vector<double> c;
    const auto status = qx::inference::detail::invert_symmetric_in_place(h, static_cast<std::size_t>(n), c);
    ASSERT_TRUE(status.inverted);
    EXPECT_EQ(status.ridge, 0.0);
    EXPECT_EQ(std::memcmp(h.data(), before.data(), sizeof(double) * static_cast<std::size_t>(n * n)), 0);
    const Eigen::Map<MatrixXd> got(c.data(), n, n);
    const MatrixXd expected = before.llt().solve(MatrixXd::Identity(n, n));
    // The test matrices have condition numbers below 1e3.
    EXPECT_LT((got - expected).cwiseAbs().maxCoeff(), 1e-11 * expected.cwiseAbs().maxCoeff());
    EXPECT_TRUE(got == got.transpose());
  }
}

TEST(HessianInverse, RefusesIndefiniteAndNaNEntriesInLaterBlocks) {
  const Index n = 300;
  for (const double bad : {-1e6, std::numeric_limits<double>::quiet_NaN()}) {
    SCOPED_TRACE(bad);
    MatrixXd h = random_spd(n, 7);
    h(n - 2, n - 2) = bad;
    std::vector<double> c;
    EXPECT_FALSE(qx::inference::detail::invert_symmetric_in_place(h, static_cast<std::size_t>(n), c).inverted);
  }
}

}  // namespace
