// The small product kernel against Eigen's own product, bit for bit, in the
// two forms the quasi-Newton middle matrix uses (C = X + A B and C = A B),
// over every covered shape class: row counts with and without a two-row
// tile and an odd last row, column counts with and without single columns,
// depths below and above the eight-term peel, with operands of mixed signs
// and scales, exact zeros of both signs, and non-finite entries (a NaN
// result need only be NaN); and the middle matrix's products without the
// terms the zero triangle of L makes zero, to the same bits.
#include "inference/optimize/small_product.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include <Eigen/Cholesky>
#include <Eigen/Core>

#include "core/rng/chacha.hpp"
#include "core/rng/uniform.hpp"

namespace qx::inference::detail {
namespace {

using Eigen::Index;
using Eigen::MatrixXd;

enum class Kind { Mixed, WideScales, SignedZeros, NonFinite };

MatrixXd make_matrix(Index rows, Index cols, Kind kind, core::rng::ChaCha12& rng) {
  auto u = [&](double lo, double hi) { return lo + (hi - lo) * core::rng::uniform01(rng); };
  MatrixXd m(rows, cols);
  for (Index j = 0; j < cols; ++j) {
    for (Index i = 0; i < rows; ++i) {
      double v = u(-1.0, 1.0);
      if (kind == Kind::WideScales) v *= std::pow(10.0, u(-12.0, 12.0));
      if (kind == Kind::SignedZeros && u(0.0, 1.0) < 0.4) v = u(0.0, 1.0) < 0.5 ? 0.0 : -0.0;
      if (kind == Kind::NonFinite && u(0.0, 1.0) < 0.05) {
        const double pick = u(0.0, 3.0);
        v = pick < 1.0   ? std::numeric_limits<double>::infinity()
            : pick < 2.0 ? -std::numeric_limits<double>::infinity()
                         : std::numeric_limits<double>::quiet_NaN();
      }
      m(i, j) = v;
    }
  }
  return m;
}

void expect_same_bits(const MatrixXd& want, const MatrixXd& got, const std::string& what) {
  ASSERT_EQ(want.rows(), got.rows());
  ASSERT_EQ(want.cols(), got.cols());
  for (Index j = 0; j < want.cols(); ++j) {
    for (Index i = 0; i < want.rows(); ++i) {
      // Which of two NaNs an addition passes on depends on the operand order
      // the compiler picks (in Eigen's kernel as well); a NaN anywhere makes
      // the middle matrix unusable, so only being NaN has to agree.
      if (std::isnan(want(i, j)) && std::isnan(got(i, j))) continue;
      ASSERT_EQ(std::bit_cast<std::uint64_t>(want(i, j)), std::bit_cast<std::uint64_t>(got(i, j)))
          << what << " entry (" << i << ", " << j << "): " << want(i, j) << " vs " << got(i, j);
    }
  }
}

TEST(SmallProduct, MatchesEigenBitForBit) {
  const Index dims[] = {7, 8, 9, 10, 11, 13, 16, 17, 22, 31, 32, 33, 47};
  const Kind kinds[] = {Kind::Mixed, Kind::WideScales, Kind::SignedZeros, Kind::NonFinite};
  std::uint64_t seed = 1;
  int checked = 0;
  for (const Index rows : dims) {
    for (const Index cols : dims) {
      for (const Index depth : dims) {
        if (!add_product_covers(rows, cols, depth)) continue;
        for (const Kind kind : kinds) {
          core::rng::ChaCha12 rng(seed++);
          const MatrixXd a = make_matrix(rows, depth, kind, rng);
          const MatrixXd b = make_matrix(depth, cols, kind, rng);
          const MatrixXd x = make_matrix(rows, cols, kind, rng);
          MatrixXd added(rows, cols), assigned(rows, cols);
          added.noalias() = x + a * b;
          assigned.noalias() = a * b;
          for (const SolveKernels kernels : {SolveKernels::Best, SolveKernels::Portable}) {
            const std::string what = std::to_string(rows) + "x" + std::to_string(cols) + "x" + std::to_string(depth) +
                                     " kind " + std::to_string(static_cast<int>(kind)) +
                                     (kernels == SolveKernels::Best ? " best" : " portable");
            MatrixXd c = x;
            add_product(c.data(), rows, a.data(), rows, b.data(), depth, rows, cols, depth, kernels);
            expect_same_bits(added, c, "X + A B " + what);
            MatrixXd z = MatrixXd::Zero(rows, cols);
            add_product(z.data(), rows, a.data(), rows, b.data(), depth, rows, cols, depth, kernels);
            expect_same_bits(assigned, z, "A B " + what);
            if (testing::Test::HasFatalFailure()) return;
          }
          ++checked;
        }
      }
    }
  }
  EXPECT_GT(checked, 0);
}

TEST(SmallProduct, MiddleMatrixExpressions) {
  // The three products of the quasi-Newton middle matrix as Eigen evaluates
  // them (scaled operands, a transposed right-hand side, a sum in front)
  // against add_product on the operands formed beforehand.
  for (Index c = 7; c < 48; ++c) {
    core::rng::ChaCha12 rng(1000 + static_cast<std::uint64_t>(c));
    const MatrixXd ss = make_matrix(c, c, Kind::WideScales, rng);
    const MatrixXd tinv = make_matrix(c, c, Kind::Mixed, rng);
    const MatrixXd m21 = make_matrix(c, c, Kind::Mixed, rng);
    MatrixXd l = make_matrix(c, c, Kind::SignedZeros, rng);
    l.triangularView<Eigen::Upper>().setZero();
    const Eigen::VectorXd dinv = make_matrix(c, 1, Kind::WideScales, rng);
    const double theta = 0.37;
    const auto uc = static_cast<std::size_t>(c);

    MatrixXd t_want(c, c);
    t_want.noalias() = theta * ss + l * dinv.asDiagonal() * l.transpose();
    MatrixXd t = theta * ss;
    const MatrixXd lhs = l * dinv.asDiagonal();
    const MatrixXd rhs = l.transpose();
    add_product(t.data(), uc, lhs.data(), uc, rhs.data(), uc, uc, uc, uc);
    expect_same_bits(t_want, t, "T, c = " + std::to_string(c));

    MatrixXd p_want(c, c);
    p_want.noalias() = tinv * l;
    MatrixXd p = MatrixXd::Zero(c, c);
    add_product(p.data(), uc, tinv.data(), uc, l.data(), uc, uc, uc, uc);
    expect_same_bits(p_want, p, "T^-1 L, c = " + std::to_string(c));

    MatrixXd q_want(c, c);
    q_want.noalias() = dinv.asDiagonal() * l.transpose() * m21;
    const MatrixXd scaled = dinv.asDiagonal() * l.transpose();
    MatrixXd q = MatrixXd::Zero(c, c);
    add_product(q.data(), uc, scaled.data(), uc, m21.data(), uc, uc, uc, uc);
    expect_same_bits(q_want, q, "D^-1 L^T M21, c = " + std::to_string(c));

    // The same three without the terms the zero triangle of L makes zero.
    for (const SolveKernels kernels : {SolveKernels::Best, SolveKernels::Portable}) {
      const std::string what = ", c = " + std::to_string(c) + (kernels == SolveKernels::Best ? " best" : " portable");
      MatrixXd ts = theta * ss;
      add_product_skipping(ts.data(), uc, lhs.data(), uc, rhs.data(), uc, uc, uc, uc, ZeroTerms::BelowBoth, kernels);
      expect_same_bits(t_want, ts, "T skipping" + what);
      MatrixXd ps = MatrixXd::Zero(c, c);
      add_product_skipping(ps.data(), uc, tinv.data(), uc, l.data(), uc, uc, uc, uc, ZeroTerms::AboveColumn, kernels);
      expect_same_bits(p_want, ps, "T^-1 L skipping" + what);
      MatrixXd qs = MatrixXd::Zero(c, c);
      add_product_skipping(qs.data(), uc, scaled.data(), uc, m21.data(), uc, uc, uc, uc, ZeroTerms::AboveRow, kernels);
      expect_same_bits(q_want, qs, "D^-1 L^T M21 skipping" + what);
    }
    if (testing::Test::HasFatalFailure()) return;
  }
}

TEST(SmallProduct, FactorInverseMatchesLltSolve) {
  // Positive definite matrices over many decades of scale, and one with
  // exact zeros in its factor, for every covered size.
  for (Index c = 7; c < 48; ++c) {
    for (const Kind kind : {Kind::Mixed, Kind::WideScales, Kind::SignedZeros}) {
      core::rng::ChaCha12 rng(5000 + 10 * static_cast<std::uint64_t>(c) + static_cast<std::uint64_t>(kind));
      MatrixXd g = make_matrix(c, c, kind, rng);
      MatrixXd t = g * g.transpose();
      for (Index i = 0; i < c; ++i) t(i, i) += kind == Kind::WideScales ? std::fabs(g(i, i)) + 1e-3 : 0.5;
      Eigen::LLT<MatrixXd> llt(t);
      ASSERT_EQ(llt.info(), Eigen::Success);
      MatrixXd want(c, c);
      want.noalias() = llt.solve(MatrixXd::Identity(c, c));
      const MatrixXd factor = llt.matrixLLT();
      for (const SolveKernels kernels : {SolveKernels::Best, SolveKernels::Portable}) {
        MatrixXd got(c, c);
        factor_inverse(factor.data(), static_cast<std::size_t>(c), got.data(), kernels);
        expect_same_bits(want, got,
                         "inverse, c = " + std::to_string(c) + " kind " + std::to_string(static_cast<int>(kind)) +
                             (kernels == SolveKernels::Best ? " best" : " portable"));
      }
      if (testing::Test::HasFatalFailure()) return;
    }
  }
}

TEST(SmallProduct, BlocksOfLargerMatrices) {
  // Leading dimensions larger than the block: the kernel reads and writes
  // only the block.
  core::rng::ChaCha12 rng(99);
  const MatrixXd a_full = make_matrix(40, 30, Kind::Mixed, rng);
  const MatrixXd b_full = make_matrix(30, 35, Kind::Mixed, rng);
  MatrixXd c_full = make_matrix(45, 36, Kind::Mixed, rng);
  const Index rows = 13, cols = 11, depth = 9;
  MatrixXd want = c_full;
  want.block(2, 3, rows, cols).noalias() += a_full.block(1, 2, rows, depth) * b_full.block(4, 5, depth, cols);
  add_product(&c_full(2, 3), 45, &a_full(1, 2), 40, &b_full(4, 5), 30, rows, cols, depth);
  expect_same_bits(want, c_full, "blocks");
}

TEST(SmallProduct, CoversOnlyTheOnePanelGemmShapes) {
  EXPECT_FALSE(add_product_covers(6, 6, 6));  // coefficient-based in Eigen
  EXPECT_TRUE(add_product_covers(7, 7, 7));
  EXPECT_TRUE(add_product_covers(47, 47, 47));
  EXPECT_FALSE(add_product_covers(48, 10, 10));  // blocked in Eigen
  EXPECT_FALSE(add_product_covers(0, 30, 30));
}

}  // namespace
}  // namespace qx::inference::detail
