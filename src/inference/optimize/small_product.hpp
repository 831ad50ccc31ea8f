// C += A B for the small dense products of the quasi-Newton middle matrix
// (the pair count square, 7 to 47 in each dimension), with every sum formed
// as Eigen 3.4's general matrix product forms it in this build (SSE2
// packets of two, register tiles of four rows by four columns, one panel
// when every dimension is below 48): the same result to the last bit,
// without packing the operands, and four lanes wide where the processor
// offers AVX.
//
// Each entry's sum over k starts from zero and runs in increasing k, except
// in the rows of a two-row tile (the two rows after the last multiple of
// four, when there are at least two) within the columns of a four-column
// tile: there the first depth & ~7 terms alternate between two sums (even
// and odd k), which are added before the remaining terms. The sum is then
// added to C (the sum as the first operand, except in the last row of an
// odd row count, where C is the first operand).
//
// Below 20 for rows + columns + depth Eigen takes a coefficient-based
// product whose sums start from the first term; those shapes are not covered.
//
// factor_inverse forms the inverse of a matrix from its Cholesky factor as
// Eigen 3.4's LLT::solve of the identity does in this build (the two
// blocked triangular solves with panels of four columns, the rows below or
// above each panel updated by the product kernel), to the same bits.
#pragma once

#include <cstddef>

#include "inference/optimize/pivoted_solve.hpp"

namespace qx::inference::detail {

// Whether add_product gives Eigen's bits for this shape.
bool add_product_covers(std::size_t rows, std::size_t cols, std::size_t depth);

// C += A B for the rows x cols block C (leading dimension ldc), the
// rows x depth block A (lda) and the depth x cols block B (ldb), all
// column-major. The shape must be covered.
void add_product(double* c, std::size_t ldc, const double* a, std::size_t lda, const double* b, std::size_t ldb,
                 std::size_t rows, std::size_t cols, std::size_t depth, SolveKernels kernels = SolveKernels::Best);

// The terms of a product's sums known to be exact zeros (an operand's
// entries that are +0 or -0 times entries of the other that are finite):
//   BelowBoth    A(i, k) = 0 for k >= i and B(k, j) = 0 for k >= j (a
//                strictly lower A times a strictly upper B);
//   AboveColumn  B(k, j) = 0 for k <= j (a strictly lower B);
//   AboveRow     A(i, k) = 0 for k <= i (a strictly upper A).
enum class ZeroTerms { None, BelowBoth, AboveColumn, AboveRow };

// add_product without the terms `zeros` names: the same bits, as those
// terms change none of the sums, at a fraction of the work.
void add_product_skipping(double* c, std::size_t ldc, const double* a, std::size_t lda, const double* b,
                          std::size_t ldb, std::size_t rows, std::size_t cols, std::size_t depth, ZeroTerms zeros,
                          SolveKernels kernels = SolveKernels::Best);

// The inverse X = L^-T L^-1 of the c x c matrix L L^T from its lower
// Cholesky factor L (column-major, leading dimension c; the strict upper
// part is not read) into x (c x c, column-major), for c in [7, 47] (the
// sizes add_product covers as a square).
void factor_inverse(const double* l, std::size_t c, double* x, SolveKernels kernels = SolveKernels::Best);

}  // namespace qx::inference::detail
