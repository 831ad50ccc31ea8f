// Process-wide parallelism settings: the size of the one work-stealing pool
// and the parity flag that switches the binned Poisson kernels to
// compensated summation. Both are written before any parallel work starts.
#pragma once

namespace qx::core {

// True once parity mode was requested in this process; never reset.
// Read without locking on every prepared or fused NLL evaluation.
bool parity_mode() noexcept;

// Sizes the process-wide pool (0 = the default, the number of logical
// processors; the first positive setting in a process wins). With `parity`
// the worker count becomes 1, the parity flag is set and the info record
// "parity mode: Kahan summation, Accelerate disabled, threads=1" is logged.
void configure_thread_pool(unsigned threads, bool parity);

// Number of workers the pool runs with (after configure_thread_pool).
unsigned pool_size() noexcept;

}  // namespace qx::core
