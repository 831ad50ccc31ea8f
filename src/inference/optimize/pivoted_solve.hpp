// The solution of a small dense linear system A z = b by LU factorisation
// with partial pivoting, for the subspace step of the bound-constrained
// quasi-Newton method (systems of twice the memory: 20 to 100 unknowns with
// the automatic memory).
//
// The operations are those of Eigen's PartialPivLU and its solve, in the
// same order: the same pivots, the same panels of eight columns, each sum
// accumulated in the order Eigen's kernels use for it. The solution is
// therefore the same to the last bit (a test holds it to the Eigen in use).
// At these sizes Eigen spends much of its time packing blocks and
// dispatching kernels, and its SIMD width is fixed when it is compiled; this
// plain form packs nothing and picks its width at run time.
#pragma once

#include <cstddef>

namespace qx::inference::detail {

// Whether pivoted_solve covers n unknowns: an even count below 128 (the
// shapes whose kernel paths it follows).
bool pivoted_solve_covers(std::size_t n);

// Which SIMD kernels run: the widest the processor offers, or SSE2 alone.
// Both give the same bits; the choice exists so that tests can run both.
enum class SolveKernels { Best, Portable };

// Solves A z = b for the n x n column-major matrix `a` (overwritten by its
// factors) and the right-hand side `b` (overwritten by z). A zero pivot is
// passed through as Eigen does: the factorisation goes on and the solution
// takes the resulting infinities or NaNs. n must be covered.
void pivoted_solve(double* a, std::size_t n, double* b, SolveKernels kernels = SolveKernels::Best);

}  // namespace qx::inference::detail
