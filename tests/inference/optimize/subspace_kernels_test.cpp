// The subspace step's loops against the Eigen expressions they replace, bit
// for bit, with both kernel choices: W (M c) row by row for row counts with
// and without a four-lane tail, and the bound rows' correction
// G -= W_B^T W_B for pair counts whose width 2c has and has not a
// four-lane tail and for none to many bound rows, with operands of mixed
// signs and wide scales and exact zeros of both signs; and the products
// with a vector and the dot products against the Eigen expressions the step
// wrote before, for row counts even and odd, with and without a four-lane
// tail, and every vector length below the unrolled sums and beyond. The
// column dot products and the sums over two matrices' columns alike on both
// kernels, near the plain sums. The quasi-Newton step against B formed
// densely from its pairs: the step x - B^-1 g in a wide box, and in boxes
// that put few and many variables on their bounds, the model's gradient
// zero in every variable the step leaves inside the box, and the decrease
// it reports that of the dense model.
#include "inference/optimize/subspace_kernels.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <Eigen/Cholesky>
#include <Eigen/Core>
#include <Eigen/LU>

#include "core/rng/chacha.hpp"
#include "core/rng/uniform.hpp"
#include "inference/optimize/compact_lbfgs.hpp"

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

TEST(SubspaceKernels, ColumnDotsAndTwoColumnSumsAgreeOnBothKernels) {
  std::uint64_t seed = 40;
  for (const Index n : {1, 3, 4, 7, 16, 21, 333}) {
    for (const Index cols : {1, 3, 4, 5, 50}) {
      core::rng::ChaCha12 rng(seed++);
      const MatrixXd a = random_operand(n, cols, rng);
      const MatrixXd b = random_operand(n, cols, rng);
      const VectorXd v = random_operand(n, 1, rng);
      const VectorXd ca = random_operand(cols, 1, rng);
      const VectorXd cb = random_operand(cols, 1, rng);
      const auto un = static_cast<std::size_t>(n);
      const auto uc = static_cast<std::size_t>(cols);
      std::vector<double> dots[2], sums[2];
      for (int k = 0; k < 2; ++k) {
        dots[k].assign(uc, 7.0);
        sums[k].assign(un, 7.0);
        column_dots(dots[k].data(), a.data(), un, un, v.data(), uc, kKernels[k]);
        two_column_sums(sums[k].data(), a.data(), ca.data(), b.data(), cb.data(), un, uc, kKernels[k]);
      }
      const std::string what = std::to_string(n) + "x" + std::to_string(cols);
      expect_equal_bits(dots[1].data(), dots[0].data(), uc, what + " dots");
      expect_equal_bits(sums[1].data(), sums[0].data(), un, what + " sums");
      for (Index j = 0; j < cols; ++j) {
        const double scale = (a.col(j).cwiseAbs().transpose() * v.cwiseAbs())(0);
        EXPECT_NEAR(dots[0][j], a.col(j).dot(v), 1e-14 * scale) << what;
      }
      const VectorXd want = a * ca + b * cb;
      const VectorXd scale = a.cwiseAbs() * ca.cwiseAbs() + b.cwiseAbs() * cb.cwiseAbs();
      for (Index i = 0; i < n; ++i) EXPECT_NEAR(sums[0][i], want(i), 1e-14 * scale(i)) << what;
    }
  }
}

// Pairs of a quadratic whose curvatures span four decades, coupled between
// neighbours, and B = theta I - W M W^T formed densely from them.
struct DenseModel {
  std::vector<std::vector<double>> s, y;
  MatrixXd b;
};

DenseModel dense_model(Index n, Index pairs, core::rng::ChaCha12& rng) {
  auto u = [&](double lo, double hi) { return lo + (hi - lo) * core::rng::uniform01(rng); };
  VectorXd curvature(n);
  for (Index i = 0; i < n; ++i) curvature(i) = std::pow(10.0, u(0.0, 4.0));
  MatrixXd h = curvature.asDiagonal();
  for (Index i = 0; i + 1 < n; ++i) h(i, i + 1) = h(i + 1, i) = 0.1 * std::sqrt(curvature(i) * curvature(i + 1));
  DenseModel m;
  MatrixXd s(n, pairs), y(n, pairs);
  for (Index k = 0; k < pairs; ++k) {
    for (Index i = 0; i < n; ++i) s(i, k) = u(-1.0, 1.0) * 1e-2;
    y.col(k) = h * s.col(k);
    m.s.emplace_back(s.col(k).data(), s.col(k).data() + n);
    m.y.emplace_back(y.col(k).data(), y.col(k).data() + n);
  }
  const MatrixXd sy = s.transpose() * y;
  const double theta = y.col(pairs - 1).squaredNorm() / sy(pairs - 1, pairs - 1);
  MatrixXd k = MatrixXd::Zero(2 * pairs, 2 * pairs);
  for (Index i = 0; i < pairs; ++i) {
    k(i, i) = -sy(i, i);
    for (Index j = 0; j < i; ++j) k(pairs + i, j) = k(j, pairs + i) = sy(i, j);
  }
  k.bottomRightCorner(pairs, pairs) = theta * s.transpose() * s;
  MatrixXd w(n, 2 * pairs);
  w << y, theta * s;
  m.b = theta * MatrixXd::Identity(n, n) - w * k.inverse() * w.transpose();
  return m;
}

// The step of the bounded method with dense algebra: the generalised Cauchy
// point along the projected steepest-descent path (the first minimum of the
// model over its pieces), the model's minimum over the variables it leaves
// off their bounds, projected into the box (or cut at the first bound met
// where the projection would not descend).
VectorXd dense_step(const MatrixXd& b, const VectorXd& x, const VectorXd& g, const std::vector<BoxBound>& box) {
  const Index n = x.size();
  VectorXd breaks(n);
  for (Index i = 0; i < n; ++i) {
    breaks(i) = g(i) < 0.0 ? (x(i) - box[i].second) / g(i) : g(i) > 0.0 ? (x(i) - box[i].first) / g(i) : INFINITY;
  }
  std::vector<Index> order(static_cast<std::size_t>(n));
  for (Index i = 0; i < n; ++i) order[static_cast<std::size_t>(i)] = i;
  std::sort(order.begin(), order.end(), [&](Index a, Index c) { return breaks(a) < breaks(c); });
  std::vector<bool> fixed(static_cast<std::size_t>(n), false);
  VectorXd path = x;  // the Cauchy point once the search stops
  double t = 0.0;
  for (std::size_t k = 0;; ++k) {
    VectorXd d = -g;
    for (Index i = 0; i < n; ++i) {
      if (fixed[static_cast<std::size_t>(i)]) d(i) = 0.0;
    }
    const VectorXd z = path - x;
    const double f1 = g.dot(d) + d.dot(b * z), f2 = d.dot(b * d);
    const double next = k < order.size() ? breaks(order[k]) : INFINITY;
    const double dt = f2 > 0.0 ? -f1 / f2 : INFINITY;
    if (f1 >= 0.0) break;
    if (dt < next - t) {
      path += dt * d;
      break;
    }
    const Index i = order[k];
    path += (next - t) * d;
    path(i) = d(i) > 0.0 ? box[i].second : box[i].first;
    fixed[static_cast<std::size_t>(i)] = true;
    t = next;
  }
  std::vector<Index> free;
  for (Index i = 0; i < n; ++i) {
    if (!fixed[static_cast<std::size_t>(i)] && breaks(i) > 0.0) free.push_back(i);
  }
  const auto nf = static_cast<Index>(free.size());
  MatrixXd bff(nf, nf);
  VectorXd r(nf);
  const VectorXd model_gradient = g + b * (path - x);
  for (Index a = 0; a < nf; ++a) {
    r(a) = model_gradient(free[a]);
    for (Index c = 0; c < nf; ++c) bff(a, c) = b(free[a], free[c]);
  }
  const VectorXd du = -bff.llt().solve(r);
  VectorXd projected = path;
  for (Index a = 0; a < nf; ++a) {
    const Index i = free[a];
    projected(i) = std::clamp(path(i) + du(a), box[i].first, box[i].second);
  }
  if (g.dot(projected - x) < 0.0) return projected;
  double alpha = 1.0;
  for (Index a = 0; a < nf; ++a) {
    const Index i = free[a];
    if (du(a) > 0.0) alpha = std::min(alpha, (box[i].second - path(i)) / du(a));
    if (du(a) < 0.0) alpha = std::min(alpha, (box[i].first - path(i)) / du(a));
  }
  for (Index a = 0; a < nf; ++a) path(free[a]) += alpha * du(a);
  return path;
}

TEST(CompactStep, AgreesWithTheDenseModel) {
  const Index n = 161;
  for (const Index pairs : {3, 32}) {
    core::rng::ChaCha12 rng(static_cast<std::uint64_t>(90 + pairs));
    auto u = [&](double lo, double hi) { return lo + (hi - lo) * core::rng::uniform01(rng); };
    const DenseModel m = dense_model(n, pairs, rng);
    CompactLbfgs model(static_cast<std::size_t>(n), static_cast<std::size_t>(pairs));
    for (Index k = 0; k < pairs; ++k) {
      double gs = 0.0;
      for (Index i = 0; i < n; ++i) gs -= m.s[k][i] * m.y[k][i];
      ASSERT_TRUE(model.add(m.s[k], m.y[k], gs));
    }
    VectorXd x(n), g(n);
    for (Index i = 0; i < n; ++i) {
      x(i) = u(-0.5, 0.5);
      g(i) = u(-1.0, 1.0) * std::sqrt(m.b(i, i));
    }
    const VectorXd newton = x - m.b.llt().solve(g);
    // Boxes that the Newton step meets nowhere, in a few coordinates, in
    // most; some variables start on a bound that the gradient presses them
    // against.
    for (const double share : {0.0, 0.05, 0.8}) {
      SCOPED_TRACE(std::to_string(pairs) + " pairs, share " + std::to_string(share));
      std::vector<BoxBound> box;
      for (Index i = 0; i < n; ++i) {
        const double reach = std::fabs(newton(i) - x(i)) + std::fabs(g(i)) / m.b(i, i);
        const double w = u(0.0, 1.0) < share ? reach * u(0.02, 0.9) : 10.0 + reach;
        box.push_back({x(i) - w, x(i) + w});
        if (share > 0.0 && i % 17 == 0) (g(i) > 0.0 ? box.back().first : box.back().second) = x(i);
      }
      const VectorXd want = dense_step(m.b, x, g, box);
      std::vector<double> target;
      const double q = model.step(std::span<const double>(x.data(), n), std::span<const double>(g.data(), n), box,
                                  target);
      ASSERT_GE(q, 0.0);
      const VectorXd d = Eigen::Map<const VectorXd>(target.data(), n) - x;
      EXPECT_NEAR(q, -(g.dot(d) + 0.5 * d.dot(m.b * d)), 1e-9 * q);
      for (Index i = 0; i < n; ++i) {
        ASSERT_GE(target[i], box[i].first);
        ASSERT_LE(target[i], box[i].second);
        EXPECT_NEAR(target[i], want(i), 1e-8 * (1.0 + std::fabs(want(i) - x(i)))) << i;
      }
      if (share == 0.0) EXPECT_LT((want - newton).cwiseAbs().maxCoeff(), 1e-9);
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
