// Dense double-precision helpers of the combination engine: matrices from
// row lists, the robust inverse of symmetric matrices, the regularisation of
// correlation matrices, square-root factors and symmetric solves.
//
// Internal to src/combination (it brings in Eigen/Core); the
// engine's public headers stay free of it.
#pragma once

#include <Eigen/Core>
#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include "combination/spec.hpp"
#include "core/error.hpp"

namespace qx::combination {

using Matrix = Eigen::MatrixXd;
using Vector = Eigen::VectorXd;

// Row i of `rows` becomes row i of an nrows x ncols matrix. A row whose length
// is not ncols fails with Validation "matrix column mismatch: got={} expected={}"
// (the first such row). The row count is the caller's to check.
CoreResult<Matrix> rows_to_matrix(const MatrixRows& rows, std::size_t nrows, std::size_t ncols);

// The lower Cholesky factor of a (its lower triangle is read), or none when a
// pivot is not positive (NaN included). The robust inverse and solve below
// use a factor only when min L_ii / max L_ii is at least 1e-4.
std::optional<Matrix> cholesky_factor(const Matrix& a);

// The inverse of a symmetric matrix: from its Cholesky factor when that
// exists with a diagonal ratio of at least 1e-4, otherwise the eigen
// pseudo-inverse that drops eigenvalues up to 1e-10 times the largest
// eigenvalue magnitude. Validation "matrix must be square"; Validation
// "matrix must be positive semidefinite" when an eigenvalue lies below
// -1e-10 times that magnitude on the eigen path. Both tests are relative, so
// the inverse of s^2 A is the inverse of A divided by s^2.
CoreResult<Matrix> robust_symmetric_inverse(const Matrix& a);

// (A + A^T) / 2 of a square matrix.
Matrix symmetrize_matrix(const Matrix& a);

// trace((A B)(A B)) for a square product A B.
double trace_of_squared_product(const Matrix& a, const Matrix& b);

// Eigenvalues (ascending) and the matching unit eigenvectors (columns) of a
// symmetric matrix, from its lower triangle.
struct SymmetricEigen {
  Vector values;
  Matrix vectors;
};
SymmetricEigen symmetric_eigen(const Matrix& a);

// The diagonal shift that makes a correlation matrix positive semidefinite:
// 0 when its smallest eigenvalue is at least -1e-10 (and for an empty
// matrix), else minus that eigenvalue. (A correlation matrix has no unit,
// so the tolerance is absolute.) Validation "correlation matrix must be
// square for regularization" for a matrix that is not square.
CoreResult<double> correlation_regularization_delta(const Matrix& c);

// V * diag(sqrt(max(lambda, 0))) of the eigen-decomposition M = V diag(lambda) V^T,
// so that F F^T is M with its negative eigenvalues set to 0.
Matrix psd_square_root_factor(const Matrix& m);

// For M = B B' given by its factor B (n rows, any number of columns): the
// quadratic form d' M^+ d and a = M^+ d, from the singular value
// decomposition of B itself. Singular values whose squares lie within 1e-10
// of the largest square are dropped, as robust_symmetric_inverse drops the
// eigenvalues of M. Working with B keeps the digits that forming B B'
// loses: the small variances of M come out to a relative precision of
// eps cond(B), not eps cond(B)^2.
struct FactorSolve {
  double quadratic = 0.0;
  Vector solution;
};
FactorSolve solve_through_factor(const Matrix& b, const Vector& d);

// x with M x = rhs: two triangular solves with the Cholesky factor of M when
// it exists with a diagonal ratio of at least 1e-4, else
// robust_symmetric_inverse(M) * rhs. Validation "symmetric linear solve
// requires a square matrix" and "symmetric linear solve rhs length mismatch:
// got={} expected={}".
CoreResult<Vector> symmetric_solve(const Matrix& m, const Vector& rhs);

// The same solve with M factorised once for many right-hand sides; each
// solve gives the bits of symmetric_solve(M, rhs). Cheap to copy (copies
// share the factor); safe to use from several threads at once.
class SymmetricSystem {
 public:
  // Validation "symmetric linear solve requires a square matrix". A failure
  // of the pseudo-inverse fallback is kept and returned by every solve.
  static CoreResult<SymmetricSystem> prepare(const Matrix& m);
  CoreResult<Vector> solve(const Vector& rhs) const;

 private:
  struct Factor;
  std::shared_ptr<const Factor> factor_;
};

}  // namespace qx::combination
