// Two loops of the quasi-Newton subspace step, four lanes wide where the
// processor offers AVX, each entry formed by the same operations in the same
// order as the plain loop (and Eigen's expression) it replaces, so the
// results are the same to the last bit:
//   - the product W (M c) for every row of W, column by column: each row's
//     sum starts from its first term and adds the others in column order;
//   - the correction for the variables held on their bounds, G -= r^T r for
//     each such row r of W, as Eigen 3.4's outer-product update
//     `G.noalias() -= W.row(i).transpose() * W.row(i)` forms it, row after
//     row, each entry G(a, b) -= r(a) r(b). Eigen reads the row with the
//     stride of W, one lane at a time; here the rows are gathered first.
// Every product is rounded before the sum or difference (the build allows
// no FMA contraction).
#pragma once

#include <cstddef>

#include "inference/optimize/pivoted_solve.hpp"

namespace qx::inference::detail {

// y = W v for the n x cols column-major matrix `w` (leading dimension n):
// y[i] = w[i] v[0], then y[i] += w[i + j n] v[j] for j = 1, 2, ... in turn.
// cols must be at least 1.
void columns_times(double* y, const double* w, std::size_t n, const double* v, std::size_t cols,
                   SolveKernels kernels = SolveKernels::Best);

// G -= sum of r^T r over the `count` rows of `rows` (row-major, m entries
// each), in their order, for the m x m column-major matrix `g`.
void subtract_row_products(double* g, std::size_t m, const double* rows, std::size_t count,
                           SolveKernels kernels = SolveKernels::Best);

}  // namespace qx::inference::detail
