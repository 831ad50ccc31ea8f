// Small helpers the survival, regression and churn routines share: the IEEE
// total order of doubles, the flattening of covariate rows with their shape
// and finiteness checks, and the minimiser settings of their fits.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/error.hpp"
#include "core/total_order.hpp"
#include "inference/optimize/optimizer.hpp"

namespace qx::survival {

using core::total_order_key;
using core::total_order_less;

// The rows as one row-major buffer of width p. Row by row: "X must be
// rectangular: row {} has len {}, expected {}", then "X must contain only
// finite values".
core::CoreResult<std::vector<double>> flatten_rows(std::span<const std::vector<double>> rows, std::size_t p);

// The settings of the survival, churn and propensity fits: 1000 iterations,
// gradient tolerance 1e-6, automatic memory, plain box bounds.
inline inference::OptimizerConfig analysis_fit_config() { return inference::OptimizerConfig{1000, 1e-6, 0, false}; }

}  // namespace qx::survival
