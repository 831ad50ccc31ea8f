// The general inverse of a small dense matrix that reports a singular one:
// cofactor formulas up to 4 x 4 (singular when the determinant is exactly 0),
// LU with partial pivoting above (singular when a pivot is exactly 0).
// Included only by the sources of the survival and churn analyses, so Eigen
// stays out of widely included headers.
#pragma once

#include <optional>

#include <Eigen/Core>

namespace qx::survival {

std::optional<Eigen::MatrixXd> try_inverse(const Eigen::MatrixXd& m);

}  // namespace qx::survival
