// Run-time choice between the AVX2 and scalar kernels. AVX2 is usable when
// the processor reports it and the operating system saves the AVX register
// state; the fact is tested once per process and cached.
#pragma once

namespace qx::compute {

// True when the AVX2 kernels may run (and scalar is not forced).
bool avx2_usable() noexcept;

namespace testing {
// Test-only switch: while set, every dispatch takes the scalar path, so both
// paths can be exercised on one machine. Not for production use.
void force_scalar(bool on) noexcept;
}  // namespace testing

}  // namespace qx::compute
