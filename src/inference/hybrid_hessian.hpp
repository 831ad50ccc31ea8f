// The Hessian step of the hybrid fit (hybrid_fit.hpp) on Eigen matrices:
// the bounded finite-difference Hessian and its plain LU inverse. Only the
// fit's own source and its tests include this file.
#pragma once

#include <cstddef>
#include <optional>
#include <span>

#include <Eigen/Core>

#include "inference/hybrid_fit.hpp"

namespace qx::inference {

// H = (A + A^T) / 2, row j of A = (g(x + s_j e_j) - g(x)) / s_j with
// h_j = max(|x_j|, 1) 1e-4 and s_j = h_j, or -h_j where x_j + h_j is above the
// upper bound of j, over the moved parameters alone (a parameter with equal
// bounds is held and has no row; free_parameters.hpp). The first gradient
// error is returned.
CoreResult<Eigen::MatrixXd> hessian_within_upper_bounds(const GradientFn& gradient, std::span<const double> x,
                                                        std::span<const Bound> bounds);

// The plain LU inverse; absent when the matrix is singular or the inverse
// holds a value that is not finite.
std::optional<Eigen::MatrixXd> invert_hessian_lu(const Eigen::MatrixXd& h, std::size_t n);

}  // namespace qx::inference
