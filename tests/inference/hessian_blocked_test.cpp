// The Hessian step's factorisation and inverse on the pool against the
// one-thread computation they replace: Eigen's blocked LLT of the upper
// triangle, then the inverse from its factor panel by panel. Both must agree
// to the bit at every size, including those where the blocked algorithm
// switches block sizes or leaves short trailing blocks and micro-kernel
// groups, so that the covariance a fit writes does not depend on the number
// of workers.
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include <gtest/gtest.h>
#include <Eigen/Cholesky>

#include "inference/hessian_blocked.hpp"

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

bool same_bits(const MatrixXd& a, const MatrixXd& b) {
  return a.rows() == b.rows() && a.cols() == b.cols() &&
         std::memcmp(a.data(), b.data(), static_cast<std::size_t>(a.size()) * sizeof(double)) == 0;
}

// The inverse as the one-thread step forms it: columns of L^-1 in panels of
// 48, then L^-T L^-1 panel by panel, the upper half mirrored from the lower.
MatrixXd one_thread_inverse(const MatrixXd& f) {
  constexpr Index kPanel = 48;
  const Index n = f.rows();
  MatrixXd c = MatrixXd::Zero(n, n);
  for (Index j0 = 0; j0 < n; j0 += kPanel) {
    const Index m = n - j0, w = std::min(kPanel, m);
    auto panel = c.block(j0, j0, m, w);
    panel.topRows(w).setIdentity();
    panel.bottomRows(m - w).setZero();
    f.bottomRightCorner(m, m).triangularView<Eigen::Upper>().transpose().solveInPlace(panel);
  }
  MatrixXd part(n, std::min(kPanel, n));
  for (Index j0 = 0; j0 < n; j0 += kPanel) {
    const Index m = n - j0, w = std::min(kPanel, m);
    part.topLeftCorner(m, w).noalias() =
        c.bottomRightCorner(m, m).transpose().triangularView<Eigen::Upper>() * c.block(j0, j0, m, w);
    c.block(j0, j0, m, w) = part.topLeftCorner(m, w);
  }
  c.triangularView<Eigen::StrictlyUpper>() = c.transpose();
  return c;
}

// Sizes around the blocked algorithm's switch (32), its block widths (16 to
// 128 by the size), the panel width 48 and odd remainders of the micro-kernels.
const Index kSizes[] = {1, 5, 31, 32, 33, 47, 97, 130, 257, 391, 1031, 1300};

TEST(BlockedCholesky, FactorAndInverseEqualTheOneThreadComputationBitForBit) {
  for (const Index n : kSizes) {
    SCOPED_TRACE(n);
    const MatrixXd h = random_spd(n, static_cast<unsigned>(n));
    MatrixXd expected = h;
    Eigen::LLT<Eigen::Ref<MatrixXd>, Eigen::Upper> llt(expected);
    ASSERT_EQ(llt.info(), Eigen::Success);
    MatrixXd got = h;
    ASSERT_TRUE(qx::inference::detail::blocked_cholesky_upper(got));
    EXPECT_TRUE(same_bits(got, expected));

    std::vector<double> c(static_cast<std::size_t>(n * n), 0.0);
    qx::inference::detail::inverse_from_cholesky(got, Eigen::Map<MatrixXd>(c.data(), n, n));
    EXPECT_TRUE(same_bits(Eigen::Map<MatrixXd>(c.data(), n, n), one_thread_inverse(expected)));
  }
}

TEST(BlockedCholesky, RefusesWhereTheOneThreadFactorisationRefuses) {
  // Indefinite at a pivot inside the first block, inside a later block, and
  // at the very last pivot.
  for (const Index n : {Index{40}, Index{300}}) {
    for (const Index bad : {Index{3}, n / 2 + 1, n - 1}) {
      SCOPED_TRACE(::testing::Message() << n << " " << bad);
      MatrixXd h = random_spd(n, 7);
      h(bad, bad) = -50.0;
      MatrixXd expected = h;
      Eigen::LLT<Eigen::Ref<MatrixXd>, Eigen::Upper> llt(expected);
      EXPECT_NE(llt.info(), Eigen::Success);
      MatrixXd got = h;
      EXPECT_FALSE(qx::inference::detail::blocked_cholesky_upper(got));
    }
  }
}

}  // namespace
