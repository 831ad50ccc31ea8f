// Dense helpers of the combination engine; see dense.hpp.
#include "inference/combination/dense.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include <Eigen/Eigenvalues>

namespace qx::inference::combination {

// Only the column count is checked: a row of the wrong length is an error, while rows past `nrows`
// are ignored and rows that are not given stay 0. One row {1, 2} with nrows = 2 and ncols = 2
// gives (1, 2) over (0, 0).
CoreResult<Matrix> rows_to_matrix(const MatrixRows& rows, std::size_t nrows, std::size_t ncols) {
  Matrix m = Matrix::Zero(static_cast<Eigen::Index>(nrows), static_cast<Eigen::Index>(ncols));
  for (std::size_t i = 0; i < rows.size() && i < nrows; ++i) {
    if (rows[i].size() != ncols) {
      return core::fail(CoreError::validation("matrix column mismatch: got=" + std::to_string(rows[i].size()) +
                                              " expected=" + std::to_string(ncols)));
    }
    for (std::size_t j = 0; j < ncols; ++j) m(static_cast<Eigen::Index>(i), static_cast<Eigen::Index>(j)) = rows[i][j];
  }
  return m;
}

// Builds L column by column with a = L L^T, reading only the diagonal and lower triangle of `a`,
// so an asymmetry goes unnoticed. For rows (4, 2) and (2, 3), L has 2 and 1 in its first column
// and sqrt(3 - 1) as its last pivot.
std::optional<Matrix> cholesky_factor(const Matrix& a) {
  const Eigen::Index n = a.rows();
  Matrix l = Matrix::Zero(n, n);
  for (Eigen::Index j = 0; j < n; ++j) {
    double d = a(j, j);
    for (Eigen::Index k = 0; k < j; ++k) d -= l(j, k) * l(j, k);
    // The negated test also turns away a NaN pivot, which `d <= 0.0` would let through.
    if (!(d > 0.0)) return std::nullopt;
    const double ljj = std::sqrt(d);
    l(j, j) = ljj;
    for (Eigen::Index i = j + 1; i < n; ++i) {
      double s = a(i, j);
      for (Eigen::Index k = 0; k < j; ++k) s -= l(i, k) * l(j, k);
      l(i, j) = s / ljj;
    }
  }
  return l;
}

// An empty factor gives 0, so it counts as badly conditioned and its callers take the eigenvalue
// path.
double cholesky_diagonal_ratio(const Matrix& factor) {
  double lo = std::numeric_limits<double>::infinity();
  double hi = 0.0;
  for (Eigen::Index i = 0; i < factor.rows(); ++i) {
    const double d = std::fabs(factor(i, i));
    lo = std::min(lo, d);
    hi = std::max(hi, d);
  }
  return hi > 0.0 ? lo / hi : 0.0;
}

namespace {

// The factor's diagonal holds square roots of pivots, so 1e-4 here means pivots a factor 1e-8
// apart: diag(1, 1e-10) has ratio 1e-5 and is refused.
bool well_conditioned(const Matrix& factor) {
  const double ratio = cholesky_diagonal_ratio(factor);
  return std::isfinite(ratio) && ratio >= 1e-4;
}

// From a = L L^T follows a^-1 = L^-T L^-1, which needs a single triangular solve.
Matrix inverse_from_factor(const Matrix& l) {
  const Matrix linv = l.triangularView<Eigen::Lower>().solve(Matrix::Identity(l.rows(), l.cols()));
  return linv.transpose() * linv;
}

}  // namespace

// Where Cholesky fails or is badly conditioned, the result is a pseudo-inverse: directions with
// eigenvalues within 1e-10 of 0 get 0 instead of a huge reciprocal. diag(2, 0) fails at its second
// pivot and returns diag(0.5, 0).
CoreResult<Matrix> robust_symmetric_inverse(const Matrix& a) {
  if (a.rows() != a.cols()) return core::fail(CoreError::validation("matrix must be square"));
  if (auto l = cholesky_factor(a); l && well_conditioned(*l)) return inverse_from_factor(*l);
  const SymmetricEigen eig = symmetric_eigen(a);
  for (Eigen::Index k = 0; k < eig.values.size(); ++k) {
    if (eig.values(k) < -1e-10) return core::fail(CoreError::validation("matrix must be positive semidefinite"));
  }
  Vector d(eig.values.size());
  for (Eigen::Index k = 0; k < d.size(); ++k) d(k) = eig.values(k) > 1e-10 ? 1.0 / eig.values(k) : 0.0;
  return Matrix(eig.vectors * d.asDiagonal() * eig.vectors.transpose());
}

Matrix symmetrize_matrix(const Matrix& a) { return (a + a.transpose()) * 0.5; }

// The trace of (ab)^2 is the sum of c_ij c_ji with c = ab, which spares the second matrix product.
double trace_of_squared_product(const Matrix& a, const Matrix& b) {
  const Matrix c = a * b;
  double t = 0.0;
  for (Eigen::Index i = 0; i < c.rows(); ++i) {
    for (Eigen::Index j = 0; j < c.cols(); ++j) t += c(i, j) * c(j, i);
  }
  return t;
}

SymmetricEigen symmetric_eigen(const Matrix& a) {
  if (a.rows() == 0) return SymmetricEigen{Vector(0), Matrix(0, 0)};
  Eigen::SelfAdjointEigenSolver<Matrix> solver(a, Eigen::ComputeEigenvectors);
  return SymmetricEigen{solver.eigenvalues(), solver.eigenvectors()};
}

// The amount to add to the diagonal so that the lowest eigenvalue becomes 0; rounding down to
// -1e-10 counts as 0. A 2 x 2 matrix with unit diagonal and 1.2 off it has eigenvalues -0.2 and
// 2.2, and gives 0.2.
CoreResult<double> correlation_regularization_delta(const Matrix& c) {
  if (c.rows() != c.cols()) {
    return core::fail(CoreError::validation("correlation matrix must be square for regularization"));
  }
  if (c.rows() == 0) return 0.0;
  const Vector values = Eigen::SelfAdjointEigenSolver<Matrix>(c, Eigen::EigenvaluesOnly).eigenvalues();
  double lowest = std::numeric_limits<double>::infinity();
  for (Eigen::Index k = 0; k < values.size(); ++k) lowest = std::fmin(lowest, values(k));  // NaN passed over
  return lowest >= -1e-10 ? 0.0 : -lowest;
}

// Returns F = V sqrt(D) with F F^T = m, neither symmetric nor triangular in general. Negative
// eigenvalues are clipped to 0, so F F^T then differs from m.
Matrix psd_square_root_factor(const Matrix& m) {
  const SymmetricEigen eig = symmetric_eigen(m);
  Vector d(eig.values.size());
  for (Eigen::Index k = 0; k < d.size(); ++k) d(k) = std::sqrt(std::fmax(eig.values(k), 0.0));
  return eig.vectors * d.asDiagonal();
}

CoreResult<Vector> symmetric_solve(const Matrix& m, const Vector& rhs) {
  if (m.rows() != m.cols()) {
    return core::fail(CoreError::validation("symmetric linear solve requires a square matrix"));
  }
  if (rhs.size() != m.rows()) {
    return core::fail(CoreError::validation("symmetric linear solve rhs length mismatch: got=" +
                                            std::to_string(rhs.size()) + " expected=" + std::to_string(m.rows())));
  }
  if (m.rows() > 0) {
    // Solves L z = rhs, then L^T x = z, without forming an inverse.
    if (auto l = cholesky_factor(m); l && well_conditioned(*l)) {
      const Vector z = l->triangularView<Eigen::Lower>().solve(rhs);
      return Vector(l->transpose().triangularView<Eigen::Upper>().solve(z));
    }
  }
  // On a singular matrix the part of `rhs` along the dropped directions is lost: diag(2, 0) with
  // rhs (4, 3) gives (2, 0).
  auto inv = robust_symmetric_inverse(m);
  if (!inv) return core::fail(inv.error());
  return Vector(*inv * rhs);
}

}  // namespace qx::inference::combination
