// The subspace step's loops against the Eigen expressions they replace, bit
// for bit, with both kernel choices: W (M c) row by row for row counts with
// and without a four-lane tail, and the bound rows' correction
// G -= W_B^T W_B for pair counts whose width 2c has and has not a
// four-lane tail and for none to many bound rows, with operands of mixed
// signs and wide scales and exact zeros of both signs; and the products
// with a vector and the dot products against the Eigen expressions the step
// wrote before, for row counts even and odd, with and without a four-lane
// tail, and every vector length below the unrolled sums and beyond.
#include "inference/optimize/subspace_kernels.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <Eigen/Core>

#include "core/rng/chacha.hpp"
#include "core/rng/uniform.hpp"

namespace qx::inference::detail {
namespace {

using Eigen::Index;
using Eigen::MatrixXd;
using Eigen::VectorXd;

MatrixXd random_operand(Index rows, Index cols, core::rng::ChaCha12& rng) {
  auto u = [&](double lo, double hi) { return lo + (hi - lo) * core::rng::uniform01(rng); };
  MatrixXd m(rows, cols);
  for (Index j = 0; j < cols; ++j) {
    for (Index i = 0; i < rows; ++i) {
      double v = u(-1.0, 1.0) * std::pow(10.0, u(-6.0, 6.0));
      if (u(0.0, 1.0) < 0.1) v = u(0.0, 1.0) < 0.5 ? 0.0 : -0.0;
      m(i, j) = v;
    }
  }
  return m;
}

void expect_equal_bits(const double* want, const double* got, std::size_t size, const std::string& what) {
  for (std::size_t i = 0; i < size; ++i) {
    ASSERT_EQ(std::bit_cast<std::uint64_t>(want[i]), std::bit_cast<std::uint64_t>(got[i]))
        << what << " entry " << i << ": " << want[i] << " vs " << got[i];
  }
}

constexpr SolveKernels kKernels[] = {SolveKernels::Best, SolveKernels::Portable};

TEST(SubspaceKernels, ColumnsTimesMatchesTheColumnLoop) {
  std::uint64_t seed = 1;
  for (const Index n : {1, 3, 4, 5, 8, 601}) {
    for (const Index cols : {1, 2, 6, 20}) {
      core::rng::ChaCha12 rng(seed++);
      const MatrixXd w = random_operand(n, cols, rng);
      const VectorXd v = random_operand(cols, 1, rng);
      // The loop the step ran before: the first column's products, then
      // each further column's added in turn.
      std::vector<double> want(static_cast<std::size_t>(n));
      for (Index i = 0; i < n; ++i) want[i] = w(i, 0) * v(0);
      for (Index j = 1; j < cols; ++j) {
        for (Index i = 0; i < n; ++i) want[i] += w(i, j) * v(j);
      }
      for (const SolveKernels kernels : kKernels) {
        std::vector<double> got(want.size(), 7.0);
        columns_times(got.data(), w.data(), static_cast<std::size_t>(n), v.data(), static_cast<std::size_t>(cols),
                      kernels);
        expect_equal_bits(want.data(), got.data(), want.size(),
                         std::to_string(n) + "x" + std::to_string(cols) + (kernels == SolveKernels::Best ? " best" : ""));
        if (testing::Test::HasFatalFailure()) return;
      }
    }
  }
}

TEST(SubspaceKernels, RowProductsMatchEigensOuterProductUpdates) {
  std::uint64_t seed = 100;
  for (const Index m : {2, 4, 6, 8, 10, 14, 16, 18, 20, 22, 40}) {
    for (const Index count : {0, 1, 3, 17, 300}) {
      core::rng::ChaCha12 rng(seed++);
      const MatrixXd w = random_operand(count, m, rng);
      const MatrixXd g = random_operand(m, m, rng);
      MatrixXd want = g;
      for (Index i = 0; i < count; ++i) want.noalias() -= w.row(i).transpose() * w.row(i);
      // The rows one after another, each row's entries side by side.
      const Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor> rows = w;
      for (const SolveKernels kernels : kKernels) {
        MatrixXd got = g;
        subtract_row_products(got.data(), static_cast<std::size_t>(m), rows.data(), static_cast<std::size_t>(count),
                              kernels);
        expect_equal_bits(want.data(), got.data(), static_cast<std::size_t>(m * m),
                         "m " + std::to_string(m) + " rows " + std::to_string(count) +
                             (kernels == SolveKernels::Best ? " best" : ""));
        if (testing::Test::HasFatalFailure()) return;
      }
    }
  }
}

TEST(SubspaceKernels, MatrixVectorProductsMatchEigens) {
  std::uint64_t seed = 500;
  for (const Index rows : {1, 2, 3, 4, 5, 7, 8, 9, 13, 22, 56, 57, 601}) {
    for (const Index cols : {2, 3, 4, 5, 6, 7, 22, 100}) {
      core::rng::ChaCha12 rng(seed++);
      const MatrixXd a = random_operand(rows, cols, rng);
      const VectorXd v = random_operand(cols, 1, rng);
      const VectorXd u = random_operand(rows, 1, rng);
      const VectorXd u2 = random_operand(rows, 1, rng);
      const VectorXd want = a * v;
      const VectorXd want_t = a.transpose() * u;
      const VectorXd want_t2 = a.transpose() * u2;
      for (const SolveKernels kernels : kKernels) {
        const std::string what = std::to_string(rows) + "x" + std::to_string(cols) +
                                 (kernels == SolveKernels::Best ? " best" : "");
        std::vector<double> got(static_cast<std::size_t>(rows), 7.0);
        matrix_times(got.data(), a.data(), static_cast<std::size_t>(rows), v.data(), static_cast<std::size_t>(cols),
                     kernels);
        expect_equal_bits(want.data(), got.data(), got.size(), "A v " + what);
        std::vector<double> got_t(static_cast<std::size_t>(cols), 7.0);
        transposed_times(got_t.data(), a.data(), static_cast<std::size_t>(rows), u.data(),
                         static_cast<std::size_t>(cols), kernels);
        expect_equal_bits(want_t.data(), got_t.data(), got_t.size(), "A^T u " + what);
        std::vector<double> pair_1(got_t.size(), 7.0), pair_2(got_t.size(), 7.0);
        transposed_times2(pair_1.data(), pair_2.data(), a.data(), static_cast<std::size_t>(rows), u.data(), u2.data(),
                          static_cast<std::size_t>(cols), kernels);
        expect_equal_bits(want_t.data(), pair_1.data(), pair_1.size(), "A^T [u, u2] first " + what);
        expect_equal_bits(want_t2.data(), pair_2.data(), pair_2.size(), "A^T [u, u2] second " + what);
        if (testing::Test::HasFatalFailure()) return;
      }
    }
  }
}

TEST(SubspaceKernels, DotProductsMatchEigens) {
  core::rng::ChaCha12 rng(900);
  for (Index n = 0; n <= 41; ++n) {
    const VectorXd a = random_operand(n, 1, rng);
    const VectorXd b = random_operand(n, 1, rng);
    const double want = a.dot(b);
    const double got = packet_dot(a.data(), b.data(), static_cast<std::size_t>(n));
    ASSERT_EQ(std::bit_cast<std::uint64_t>(want), std::bit_cast<std::uint64_t>(got)) << "n " << n;
    // A squared norm is the dot product of a vector with itself.
    const double norm2 = packet_dot(a.data(), a.data(), static_cast<std::size_t>(n));
    ASSERT_EQ(std::bit_cast<std::uint64_t>(a.squaredNorm()), std::bit_cast<std::uint64_t>(norm2)) << "n " << n;
  }
}

}  // namespace
}  // namespace qx::inference::detail
