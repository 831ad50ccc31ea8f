// The parameters a fit moves and the ones it holds. A parameter is held
// (fixed) when its lower bound equals its upper bound: a measurement's
// `fixed`, a constant setting or a constraint kind that pins it all come to
// that. A held parameter takes no row in the Hessian: its uncertainty is 0
// and its covariance entries are 0. The helpers here find the moved
// parameters and spread results over them back into one entry per
// parameter.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "inference/optimize/optimizer.hpp"

namespace qx::inference {

// The indices below n whose bounds differ, in order; an index without a
// bound counts as moved.
std::vector<std::size_t> free_parameter_indices(std::span<const Bound> bounds, std::size_t n);

// One entry per parameter: values[k] at free[k], 0 elsewhere.
std::vector<double> spread_free(std::span<const double> values, std::span<const std::size_t> free, std::size_t n);

// The n x n matrix (column by column) holding the k x k matrix `m` (column
// by column, k = free.size()) at the rows and columns of the moved
// parameters, 0 elsewhere. When every parameter moves `m` is returned as it
// is.
std::vector<double> spread_free_matrix(std::vector<double> m, std::span<const std::size_t> free, std::size_t n);

}  // namespace qx::inference
