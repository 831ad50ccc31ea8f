// The dense kernels of the Hessian step, spread over the process-wide pool:
// the Cholesky factorisation, the inverse from its factor and the mirroring
// of one triangle into the other. Each is cut into pieces whose shapes depend
// only on the matrix size, never on the number of workers, and every piece
// does exactly the arithmetic of the one-thread computation; so the result
// is the same to the bit whatever the worker count. Inside a parallel
// section (a fit on a pool worker) the pieces run one after the other on the
// calling thread.
//
// Internal to the Hessian step (hessian_inverse.cpp, numerical_hessian.cpp).
#pragma once

#include <Eigen/Core>

namespace qx::inference::detail {

// Cholesky factorisation W = U^T U of the upper triangle of w in place (w
// then holds U in its upper part; the strict lower part is not touched).
// The numbers are those of Eigen::LLT<Eigen::Ref<Eigen::MatrixXd>, Eigen::Upper>
// on w, bit for bit: the same blocked algorithm with the same blocking, its
// rank updates and triangular solves split into independent pieces. False
// when a pivot is not strictly positive (the factorisation then stops where
// the blocked one stops, leaving w partly factorised).
bool blocked_cholesky_upper(Eigen::Ref<Eigen::MatrixXd> w);

// W^-1 = L^-T L^-1 into c (n x n) from the Cholesky factor L = U^T, U held in
// the upper part of f: the columns of L^-1 in panels of 48, then the product
// panel by panel, the upper half the mirror of the lower one.
void inverse_from_cholesky(const Eigen::MatrixXd& f, Eigen::Map<Eigen::MatrixXd> c);

// m(i, j) = m(j, i) for every i < j: the strict upper triangle becomes the
// mirror of the strict lower one.
void mirror_lower_into_upper(Eigen::Ref<Eigen::MatrixXd> m);

}  // namespace qx::inference::detail
