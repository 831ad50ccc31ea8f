// The small pivoted solve against Eigen's PartialPivLU: the same solution to
// the last bit for every covered size, on matrices shaped like the subspace
// systems of the quasi-Newton step (symmetric indefinite, scales spread over
// many decades) and on the awkward ones: exact zeros in the right-hand side,
// ties in pivot magnitude, a singular matrix (zero pivot), non-finite
// entries. The sizes cross every path of the blocked factorisation: fully
// unblocked (<= 16), panels with 0 or 2 trailing rows in the last tile, the
// coefficient-based product of small trailing blocks, a short last panel.
#include "inference/optimize/pivoted_solve.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include <Eigen/Core>
#include <Eigen/LU>

#include "core/rng/chacha.hpp"
#include "core/rng/uniform.hpp"

namespace qx::inference::detail {
namespace {

using Eigen::MatrixXd;
using Eigen::VectorXd;

enum class Shape { General, SymmetricIndefinite, WideScales, Ties, Singular, ZeroRhs, NonFinite };

struct Case {
  MatrixXd a;
  VectorXd b;
};

Case make_case(Eigen::Index n, Shape shape, std::uint64_t seed) {
  core::rng::ChaCha12 rng(seed);
  auto u = [&](double lo, double hi) { return lo + (hi - lo) * core::rng::uniform01(rng); };
  Case c{MatrixXd(n, n), VectorXd(n)};
  for (Eigen::Index j = 0; j < n; ++j) {
    for (Eigen::Index i = 0; i < n; ++i) c.a(i, j) = u(-1.0, 1.0);
    c.b(j) = u(-1.0, 1.0);
  }
  switch (shape) {
    case Shape::General:
      break;
    case Shape::SymmetricIndefinite: {
      // K - W^T W / theta: a diagonal of both signs and a Gram matrix.
      const MatrixXd w = MatrixXd(c.a).topRows(n / 2 + 1);
      MatrixXd k = MatrixXd::Zero(n, n);
      for (Eigen::Index i = 0; i < n; ++i) k(i, i) = i % 2 == 0 ? -u(0.1, 10.0) : u(0.1, 10.0);
      c.a = k - w.transpose() * w / 0.37;
      break;
    }
    case Shape::WideScales:
      for (Eigen::Index i = 0; i < n; ++i) {
        const double s = std::pow(10.0, u(-8.0, 8.0));
        c.a.row(i) *= s;
        c.b(i) *= s;
      }
      break;
    case Shape::Ties:
      // Entries of few distinct magnitudes: pivot searches meet equal ones.
      for (Eigen::Index j = 0; j < n; ++j) {
        for (Eigen::Index i = 0; i < n; ++i) c.a(i, j) = std::round(u(-2.0, 2.0));
      }
      c.a.diagonal().array() += 0.5;
      break;
    case Shape::Singular:
      c.a.col(n / 2).setZero();
      c.a.row(n - 1) = c.a.row(0);
      break;
    case Shape::ZeroRhs:
      for (Eigen::Index i = 0; i < n; i += 3) c.b(i) = 0.0;
      if (n > 4) c.b.head(n / 2).setZero();
      break;
    case Shape::NonFinite:
      c.a(n / 3, n / 2) = std::numeric_limits<double>::infinity();
      c.b(n - 1) = std::numeric_limits<double>::quiet_NaN();
      break;
  }
  return c;
}

bool same_bits(double x, double y) {
  if (std::isnan(x) || std::isnan(y)) return std::isnan(x) && std::isnan(y);
  return std::bit_cast<std::uint64_t>(x) == std::bit_cast<std::uint64_t>(y);
}

TEST(PivotedSolve, SameBitsAsEigenPartialPivLu) {
  const Shape shapes[] = {
      Shape::General,  Shape::SymmetricIndefinite, Shape::WideScales, Shape::Ties, Shape::Singular, Shape::ZeroRhs,
      Shape::NonFinite};
  std::uint64_t seed = 1;
  for (Eigen::Index n = 2; n < 128; n += 2) {
    for (const Shape shape : shapes) {
      for (int repeat = 0; repeat < 3; ++repeat) {
        const Case c = make_case(n, shape, seed++);
        const VectorXd expected = c.a.partialPivLu().solve(c.b);
        ASSERT_TRUE(pivoted_solve_covers(static_cast<std::size_t>(n)));
        for (const SolveKernels kernels : {SolveKernels::Best, SolveKernels::Portable}) {
          MatrixXd a = c.a;
          VectorXd z = c.b;
          pivoted_solve(a.data(), static_cast<std::size_t>(n), z.data(), kernels);
          for (Eigen::Index i = 0; i < n; ++i) {
            ASSERT_TRUE(same_bits(z(i), expected(i)))
                << "n " << n << " shape " << static_cast<int>(shape) << " seed " << seed - 1 << " entry " << i
                << (kernels == SolveKernels::Best ? " (widest kernels)" : " (SSE2 kernels)") << ": " << z(i) << " vs "
                << expected(i);
          }
        }
      }
    }
  }
}

TEST(PivotedSolve, CoversEvenSizesBelow128) {
  EXPECT_TRUE(pivoted_solve_covers(0));
  EXPECT_TRUE(pivoted_solve_covers(64));
  EXPECT_TRUE(pivoted_solve_covers(126));
  EXPECT_FALSE(pivoted_solve_covers(63));
  EXPECT_FALSE(pivoted_solve_covers(128));
}

}  // namespace
}  // namespace qx::inference::detail
