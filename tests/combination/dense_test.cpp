// Dense helpers of the combination engine: the robust inverse, the
// regularisation delta, symmetric solves and square-root factors.
#include "combination/dense.hpp"

#include <gtest/gtest.h>

namespace qx::combination {
namespace {

// Tests the linear algebra helpers on matrices small enough to solve by hand. The inverse, the
// solve and the square-root factor each meet a well-behaved matrix and one that is singular or
// slightly indefinite, where the eigenvalues decide the result. Bad shapes and clearly negative
// eigenvalues must come back as error values with fixed texts.
Matrix mat(std::initializer_list<std::initializer_list<double>> rows) {
  // The first row sets the column count, so the list needs at least one row and no row may be
  // longer than the first.
  Matrix m(static_cast<Eigen::Index>(rows.size()), static_cast<Eigen::Index>(rows.begin()->size()));
  Eigen::Index i = 0;
  for (const auto& r : rows) {
    Eigen::Index j = 0;
    for (double v : r) m(i, j++) = v;
    ++i;
  }
  return m;
}

TEST(RobustInverse, CholeskyPseudoInverseAndRefusals) {
  const Matrix a = mat({{4.0, 1.0}, {1.0, 3.0}});
  auto inv = robust_symmetric_inverse(a);
  ASSERT_TRUE(inv);
  EXPECT_TRUE((*inv * a).isApprox(Matrix::Identity(2, 2), 1e-14));

  // Singular but positive semidefinite: the pseudo-inverse, A A+ A = A.
  const Matrix singular = mat({{1.0, 1.0}, {1.0, 1.0}});
  auto pinv = robust_symmetric_inverse(singular);
  ASSERT_TRUE(pinv);
  EXPECT_TRUE((singular * *pinv * singular).isApprox(singular, 1e-12));
  // The one nonzero eigenvalue is 2 along (1, 1) / sqrt(2), so each entry of the pseudo-inverse is
  // 1/2 * 1/2 = 0.25.
  EXPECT_NEAR((*pinv)(0, 0), 0.25, 1e-14);

  // Badly conditioned (diagonal ratio 1e-5 < 1e-4): eigen path, same inverse.
  const Matrix stiff = mat({{1.0, 0.0}, {0.0, 1e-10}});
  auto stiff_inv = robust_symmetric_inverse(stiff);
  ASSERT_TRUE(stiff_inv);
  // The tolerance of 0 asks for an exact zero; an ordinary inverse would hold 1e10 here.
  EXPECT_NEAR((*stiff_inv)(1, 1), 0.0, 0.0);  // 1e-10 is dropped by the pseudo-inverse

  // The eigenvalues are 3 and -1, too negative to be taken for rounding.
  auto negative = robust_symmetric_inverse(mat({{1.0, 2.0}, {2.0, 1.0}}));
  ASSERT_FALSE(negative);
  EXPECT_EQ(negative.error().to_string(), "Validation error: matrix must be positive semidefinite");
  auto rectangular = robust_symmetric_inverse(Matrix::Zero(2, 3));
  ASSERT_FALSE(rectangular);
  EXPECT_EQ(rectangular.error().payload_text(), "matrix must be square");
}

TEST(CorrelationRegularization, DeltaOfTheSmallestEigenvalue) {
  struct Case {
    const char* name;
    Matrix c;
    double delta;
  } cases[] = {
      {"eigenvalues -1 and 3", mat({{1.0, 2.0}, {2.0, 1.0}}), 1.0},
      {"identity", Matrix::Identity(3, 3), 0.0},
      {"smallest eigenvalue -5e-11", mat({{1.0, 1.0 + 5e-11}, {1.0 + 5e-11, 1.0}}), 0.0},
      {"empty", Matrix(0, 0), 0.0},
  };
  for (const auto& c : cases) {
    auto d = correlation_regularization_delta(c.c);
    ASSERT_TRUE(d) << c.name;
    // The tolerance is finer than 5e-11, so the third case proves that such a tiny negative
    // eigenvalue yields no shift at all.
    EXPECT_NEAR(*d, c.delta, 1e-12) << c.name;
  }
  auto bad = correlation_regularization_delta(Matrix::Zero(2, 1));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().payload_text(), "correlation matrix must be square for regularization");
}

TEST(SymmetricSolve, BothPathsAndRefusals) {
  const Matrix a = mat({{4.0, 1.0, 0.5}, {1.0, 3.0, 0.2}, {0.5, 0.2, 2.0}});
  const Vector b = Vector::LinSpaced(3, 1.0, 3.0);
  auto x = symmetric_solve(a, b);
  ASSERT_TRUE(x);
  EXPECT_TRUE((a * *x).isApprox(b, 1e-14));
  // Rank-deficient: the least-norm solution of the pseudo-inverse.
  const Matrix s = mat({{1.0, 1.0}, {1.0, 1.0}});
  auto y = symmetric_solve(s, Vector::Ones(2));
  ASSERT_TRUE(y);
  // Any y with y0 + y1 = 1 solves the system; the shortest one is (0.5, 0.5).
  EXPECT_NEAR((*y)(0), 0.5, 1e-14);
  EXPECT_EQ(symmetric_solve(Matrix::Zero(2, 3), b).error().payload_text(),
            "symmetric linear solve requires a square matrix");
  EXPECT_EQ(symmetric_solve(a, Vector::Ones(2)).error().payload_text(),
            "symmetric linear solve rhs length mismatch: got=2 expected=3");
}

TEST(SquareRootFactor, ReproducesThePositivePart) {
  const Matrix m = mat({{2.0, 1.0}, {1.0, 2.0}});
  const Matrix f = psd_square_root_factor(m);
  EXPECT_TRUE((f * f.transpose()).isApprox(m, 1e-14));
  // Slightly indefinite: the negative eigenvalue gets no spread.
  const Matrix g = psd_square_root_factor(mat({{1.0, 1.0 + 1e-9}, {1.0 + 1e-9, 1.0}}));
  // The eigenvalues are 2 + 1e-9 and -1e-9. Dropping the second leaves (2 + 1e-9) / 2 = 1 + 5e-10
  // in each entry.
  EXPECT_TRUE((g * g.transpose()).isApprox(Matrix::Constant(2, 2, 1.0 + 5e-10), 1e-9));
  EXPECT_DOUBLE_EQ(psd_square_root_factor(mat({{-4.0}}))(0, 0), 0.0);
  // The sign of an eigenvector is arbitrary, so the factor may be 3 or -3.
  EXPECT_DOUBLE_EQ(std::fabs(psd_square_root_factor(mat({{9.0}}))(0, 0)), 3.0);
}

}  // namespace
}  // namespace qx::combination
