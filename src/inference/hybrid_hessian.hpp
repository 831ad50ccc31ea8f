// The Hessian step of the hybrid fit (hybrid_fit.hpp) on Eigen matrices:
// the LU inverse of its Hessian. Only the fit's own source and its
// tests include this file.
#pragma once

#include <cstddef>
#include <optional>
#include <span>

#include <Eigen/Core>

#include "inference/hybrid_fit.hpp"

namespace qx::inference {

// The LU inverse of the matrix scaled to a diagonal near 1 (so that whether
// it is singular does not depend on the parameters' units); absent when the
// matrix is singular or the inverse holds a value that is not finite.
std::optional<Eigen::MatrixXd> invert_hessian_lu(const Eigen::MatrixXd& h, std::size_t n);

}  // namespace qx::inference
