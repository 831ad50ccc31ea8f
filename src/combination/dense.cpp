// Dense helpers of the combination engine; see dense.hpp.
#include "combination/dense.hpp"

#include <Eigen/Cholesky>
#include <Eigen/Eigenvalues>
#include <Eigen/SVD>
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

namespace qx::combination {

// Builds matrices from row lists and does the symmetric linear algebra of the engine: factors,
// inverses, solves, square roots and eigenvalue shifts. Inverses and solves first try a Cholesky
// factor through factorise and use it when its diagonal is well scaled; otherwise they go through
// the eigen-decomposition, where tiny eigenvalues are dropped and clearly negative ones are an
// error. SymmetricSystem makes that choice once in prepare and keeps the outcome in a shared
// Factor, which solve then reads for each right-hand side. When solutions are needed from a factor
// B of the matrix, a singular value decomposition of B takes the place of both routes.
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

namespace {

// Eigenvalues of a symmetric matrix within this fraction of its largest
// eigenvalue magnitude are taken as zero by the pseudo-inverse; below minus
// this fraction the matrix is not positive semidefinite.
constexpr double kRelativeEigenTolerance = 1e-10;

// A Cholesky factorisation with the engine's acceptance test: every pivot
// positive and finite (the factorisation itself stops only at a pivot <= 0,
// not at NaN), and, for `conditioned`, a diagonal ratio of at least 1e-4.
struct Factorisation {
  Eigen::LLT<Matrix, Eigen::Lower> llt;
  bool exists = false;
  bool conditioned = false;
};

// The ratio is taken on the diagonal of L, so it is on the scale of square roots of the entries of
// a. For diag(4, 1e-6) the diagonal of L is 2 and 1e-3, the ratio is 5e-4 and the factor is
// accepted; for diag(4, 1e-10) the ratio is 5e-6, so the factor exists but is not conditioned.
void factorise(const Matrix& a, Factorisation& f) {
  f.llt.compute(a);
  f.exists = f.llt.info() == Eigen::Success;
  // The packed storage holds L in its lower triangle, so its diagonal can be read without copying
  // the factor out.
  const Matrix& packed = f.llt.matrixLLT();
  double lo = std::numeric_limits<double>::infinity();
  double hi = 0.0;
  for (Eigen::Index i = 0; f.exists && i < packed.rows(); ++i) {
    const double d = packed(i, i);
    if (!(d > 0.0) || !std::isfinite(d)) f.exists = false;
    lo = std::min(lo, d);
    hi = std::max(hi, d);
  }
  // hi is still 0 when the factorisation failed and the loop did not run; the ratio is then 0
  // instead of infinity over zero.
  const double ratio = hi > 0.0 ? lo / hi : 0.0;
  f.conditioned = f.exists && std::isfinite(ratio) && ratio >= 1e-4;
}

}  // namespace

std::optional<Matrix> cholesky_factor(const Matrix& a) {
  Factorisation f;
  factorise(a, f);
  if (!f.exists) return std::nullopt;
  return Matrix(f.llt.matrixL());
}

CoreResult<Matrix> robust_symmetric_inverse(const Matrix& a) {
  if (a.rows() != a.cols()) return core::fail(CoreError::validation("matrix must be square"));
  if (a.rows() > 0) {
    Factorisation f;
    factorise(a, f);
    // Solving against the identity gives the inverse through two triangular solves per column.
    if (f.conditioned) return Matrix(f.llt.solve(Matrix::Identity(a.rows(), a.cols())));
  }
  const SymmetricEigen eig = symmetric_eigen(a);
  // The tolerance scales with the matrix: a covariance written in other
  // units (every entry times s^2) drops the same directions and fails the
  // same way, and its inverse is the same one divided by s^2.
  double largest = 0.0;
  for (Eigen::Index k = 0; k < eig.values.size(); ++k) largest = std::fmax(largest, std::fabs(eig.values(k)));
  // With eigenvalues 4 and 1e-11 the tolerance is 4e-10: the second is dropped and the reciprocals
  // are 0.25 and 0. An eigenvalue of -1e-11 would be dropped as well, while -1e-9 makes the call
  // fail.
  const double tolerance = kRelativeEigenTolerance * largest;
  for (Eigen::Index k = 0; k < eig.values.size(); ++k) {
    if (eig.values(k) < -tolerance) return core::fail(CoreError::validation("matrix must be positive semidefinite"));
  }
  Vector d(eig.values.size());
  for (Eigen::Index k = 0; k < d.size(); ++k) d(k) = eig.values(k) > tolerance ? 1.0 / eig.values(k) : 0.0;
  return Matrix(eig.vectors * d.asDiagonal() * eig.vectors.transpose());
}

Matrix symmetrize_matrix(const Matrix& a) { return (a + a.transpose()) * 0.5; }

// Entry (i, i) of C C is the sum over j of c(i, j) c(j, i), so the double loop gets the trace
// without forming the second product.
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

CoreResult<double> correlation_regularization_delta(const Matrix& c) {
  if (c.rows() != c.cols()) {
    return core::fail(CoreError::validation("correlation matrix must be square for regularization"));
  }
  if (c.rows() == 0) return 0.0;
  // The shift needs no eigenvectors, so the solver is asked for eigenvalues alone.
  const Vector values = Eigen::SelfAdjointEigenSolver<Matrix>(c, Eigen::EigenvaluesOnly).eigenvalues();
  double lowest = std::numeric_limits<double>::infinity();
  for (Eigen::Index k = 0; k < values.size(); ++k) lowest = std::fmin(lowest, values(k));  // NaN passed over
  // For unit diagonal and off-diagonal 1.2 the eigenvalues are 2.2 and -0.2, so the result is 0.2;
  // adding that to the diagonal raises the lowest eigenvalue to 0.
  return lowest >= -1e-10 ? 0.0 : -lowest;
}

Matrix psd_square_root_factor(const Matrix& m) {
  const SymmetricEigen eig = symmetric_eigen(m);
  Vector d(eig.values.size());
  // Clamping at 0 before the root keeps a slightly negative eigenvalue, such as -1e-17 from
  // rounding, from turning its column into NaN.
  for (Eigen::Index k = 0; k < d.size(); ++k) d(k) = std::sqrt(std::fmax(eig.values(k), 0.0));
  return eig.vectors * d.asDiagonal();
}

// With B = U S V', M is U S^2 U', so each kept direction adds (u.d / s)^2 to the quadratic form
// and u (u.d) / s^2 to the solution. For B = diag(2, 1) and d = (2, 3) the values of t are 1 and
// 3, giving quadratic 10 and solution (0.5, 3).
FactorSolve solve_through_factor(const Matrix& b, const Vector& d) {
  FactorSolve out;
  out.solution = Vector::Zero(d.size());
  if (b.rows() == 0 || b.cols() == 0) return out;
  // V cancels in B B', so U alone is computed.
  const Eigen::JacobiSVD<Matrix> svd(b, Eigen::ComputeThinU);
  const Vector& sv = svd.singularValues();
  // Eigen returns singular values in decreasing order, so the first is the largest.
  const double largest = sv.size() > 0 ? sv(0) * sv(0) : 0.0;
  const Matrix& u = svd.matrixU();
  for (Eigen::Index k = 0; k < sv.size(); ++k) {
    const double variance = sv(k) * sv(k);
    // The strict comparison also skips zero singular values when B is all zeros, which keeps the
    // divisions below away from 0 / 0.
    if (!(variance > kRelativeEigenTolerance * largest)) continue;
    const double t = u.col(k).dot(d) / sv(k);
    out.quadratic += t * t;
    out.solution += u.col(k) * (t / sv(k));
  }
  return out;
}

struct SymmetricSystem::Factor {
  Eigen::Index order = 0;
  Factorisation cholesky;
  std::optional<CoreResult<Matrix>> inverse;  // the fallback when the factor is not conditioned
};

CoreResult<SymmetricSystem> SymmetricSystem::prepare(const Matrix& m) {
  if (m.rows() != m.cols()) {
    return core::fail(CoreError::validation("symmetric linear solve requires a square matrix"));
  }
  auto factor = std::make_shared<Factor>();
  factor->order = m.rows();
  if (m.rows() > 0) factorise(m, factor->cholesky);
  // An empty matrix also comes here, since it was not factorised, and gets an empty inverse. A
  // failure is stored in the factor, not returned, so prepare still succeeds and solve reports it.
  if (!factor->cholesky.conditioned) factor->inverse = robust_symmetric_inverse(m);
  SymmetricSystem system;
  system.factor_ = std::move(factor);
  return system;
}

// The object must come from prepare, which sets factor_. Nothing in the factor is changed here.
CoreResult<Vector> SymmetricSystem::solve(const Vector& rhs) const {
  const Factor& f = *factor_;
  if (rhs.size() != f.order) {
    return core::fail(CoreError::validation("symmetric linear solve rhs length mismatch: got=" +
                                            std::to_string(rhs.size()) + " expected=" + std::to_string(f.order)));
  }
  if (!f.inverse) return Vector(f.cholesky.llt.solve(rhs));
  // The outer optional says whether the fallback was used, the inner result whether it succeeded.
  if (!*f.inverse) return core::fail(f.inverse->error());
  return Vector(**f.inverse * rhs);
}

CoreResult<Vector> symmetric_solve(const Matrix& m, const Vector& rhs) {
  auto system = SymmetricSystem::prepare(m);
  if (!system) return core::fail(system.error());
  return system->solve(rhs);
}

}  // namespace qx::combination
