// Dense-matrix helpers of the simplified likelihoods: lists of rows to and
// from Eigen matrices, and the tolerance below zero that a semidefinite
// covariance's eigenvalues may reach through rounding. Eigen is included
// here; only the sources of the simplified-likelihood code include this file.
#pragma once

#include <Eigen/Core>

#include "core/error.hpp"
#include "translate/simplified/records.hpp"

namespace qx::translate::simplified {

// The matrix with one row per entry of `rows`; every row must have the length
// of the first, else the Validation error "matrix rows must have equal
// length". An empty list gives a 0 x 0 matrix.
core::CoreResult<Eigen::MatrixXd> matrix_from_rows(const Rows& rows);

// The r x c matrix as r rows of c entries, row i holding (i, 0) .. (i, c-1).
Rows matrix_to_rows(const Eigen::MatrixXd& m);

// Copies the strict lower triangle of the square `m` onto its strict upper
// triangle, so that m holds the symmetric matrix of its lower triangle.
void mirror_lower(Eigen::MatrixXd& m);

// Replaces the square `m` by (m + m^T) * 0.5.
void symmetrize(Eigen::MatrixXd& m);

// The rows of a symmetric matrix (row i is column i).
Rows symmetric_to_rows(const Eigen::MatrixXd& m);

// How far below zero the eigenvalues of a positive semidefinite matrix may
// come out through rounding: the absolute 1e-10, raised to 1e-12 times the
// largest eigenvalue magnitude for matrices of large entries (the relative
// scale the factorisation also uses for its candidates). A rank-deficient
// J C J^T with entries near 1e7 has rounding eigenvalues near -1e-9.
double semidefinite_tolerance(const Eigen::VectorXd& eigenvalues);

}  // namespace qx::translate::simplified
