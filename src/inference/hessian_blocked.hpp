// The mirroring of one triangle of a dense matrix into the other, spread over
// the process-wide pool in tiles whose shapes depend only on the matrix size
// (a plain copy: the result is the same whatever the worker count). Inside
// a parallel section (a fit on a pool worker) the tiles run one after the
// other on the calling thread.
//
// Internal to the Hessian step (hessian_inverse.cpp).
#pragma once

#include <Eigen/Core>

namespace qx::inference::detail {

// m(i, j) = m(j, i) for every i < j: the strict upper triangle becomes the
// mirror of the strict lower one.
void mirror_lower_into_upper(Eigen::Ref<Eigen::MatrixXd> m);

}  // namespace qx::inference::detail
