// The AVX2 choice of the kernels: the processor's (core/cpu_features), unless
// a test forces the scalar path.
#include "compute/cpu_features.hpp"

#include <atomic>

#include "core/cpu_features.hpp"

namespace qx::compute {

namespace {

std::atomic<bool> g_force_scalar{false};

}  // namespace

bool avx2_usable() noexcept {
  return core::cpu_has_avx2() && !g_force_scalar.load(std::memory_order_relaxed);
}

namespace testing {
void force_scalar(bool on) noexcept { g_force_scalar.store(on, std::memory_order_relaxed); }
}  // namespace testing

}  // namespace qx::compute
