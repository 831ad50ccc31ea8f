// The loops of the quasi-Newton step, four lanes wide where the processor
// offers AVX, each entry formed by the same operations in the same order as
// the plain loop (and Eigen's expression) it replaces, so the results are
// the same to the last bit:
//   - the product W (M c) for every row of W, column by column: each row's
//     sum starts from its first term and adds the others in column order;
//   - the correction for the variables held on their bounds, G -= r^T r for
//     each such row r of W, as Eigen 3.4's outer-product update
//     `G.noalias() -= W.row(i).transpose() * W.row(i)` forms it, row after
//     row, each entry G(a, b) -= r(a) r(b). Eigen reads the row with the
//     stride of W, one lane at a time; here the rows are gathered first.
//   - the products of a matrix with a vector and the dot products of two
//     vectors, in the order Eigen 3.4 forms `A * v`, `A.transpose() * v`
//     and `a.dot(b)` for dense dynamic operands in this build (SSE2
//     packets of two; see the functions' comments). They write into the
//     caller's buffers and pack nothing, where Eigen's products of these
//     small sizes spend much of their time on dispatch and temporaries.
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

// y = A v for the rows x cols column-major matrix `a` (leading dimension
// rows), as Eigen's column-major matrix-vector product forms it into a
// zeroed destination: each entry sums its products in column order from
// zero, then is added to zero.
void matrix_times(double* y, const double* a, std::size_t rows, const double* v, std::size_t cols,
                  SolveKernels kernels = SolveKernels::Best);

// y = A^T v for the rows x cols column-major matrix `a` (leading dimension
// rows), as Eigen's row-major matrix-vector product forms it into a zeroed
// destination: each entry sums the products of the even positions and of
// the odd positions below rows & ~1 apart, in increasing order from zero,
// adds the two, then the last product when rows is odd, and is added to
// zero. cols must be at least 2 (Eigen takes one column as a dot product).
void transposed_times(double* y, const double* a, std::size_t rows, const double* v, std::size_t cols,
                      SolveKernels kernels = SolveKernels::Best);

// transposed_times for two vectors at once: y1 = A^T v1 and y2 = A^T v2,
// each entry as transposed_times forms it.
void transposed_times2(double* y1, double* y2, const double* a, std::size_t rows, const double* v1, const double* v2,
                       std::size_t cols, SolveKernels kernels = SolveKernels::Best);

// a . b over n entries as Eigen's `a.dot(b)` sums it for two dense dynamic
// vectors: two packets of two running sums over the first n & ~3 products,
// added, then the packet at n & ~3 when n & 2, the two lanes added, then
// the last product when n is odd (the plain sum below four entries).
double packet_dot(const double* a, const double* b, std::size_t n);

// out[j] = a_j . v for the cols columns a_j of the column-major `a`
// (leading dimension ld, rows entries each): each sum in four lanes (row
// 4q + l in lane l below rows & ~3, in increasing q from zero), the lanes
// added as (l0 + l1) + (l2 + l3), then the rows left in order.
void column_dots(double* out, const double* a, std::size_t ld, std::size_t rows, const double* v, std::size_t cols,
                 SolveKernels kernels = SolveKernels::Best);

// y = A ca + B cb for the rows x cols column-major `a` and `b` (leading
// dimension rows): each entry summed from zero over A's columns in order,
// then over B's.
void two_column_sums(double* y, const double* a, const double* ca, const double* b, const double* cb,
                     std::size_t rows, std::size_t cols, SolveKernels kernels = SolveKernels::Best);

// y[i] = -x[i] / d, and y[i] = y[i] - x[i] / d, for i below n.
void negated_quotients(double* y, const double* x, double d, std::size_t n);
void subtract_quotients(double* y, const double* x, double d, std::size_t n);

}  // namespace qx::inference::detail
