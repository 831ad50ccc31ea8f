// Detection of AVX2 together with the operating system's saving of the AVX
// register state (CPUID OSXSAVE and AVX bits, then XCR0 bits 1 and 2).
#include "compute/cpu_features.hpp"

#include <atomic>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace qx::compute {

namespace {

std::atomic<bool> g_force_scalar{false};

bool detect_avx2() noexcept {
#if defined(__x86_64__) || defined(__i386__)
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
  const bool osxsave = (ecx & (1u << 27)) != 0;
  const bool avx = (ecx & (1u << 28)) != 0;
  if (!osxsave || !avx) return false;
  unsigned xcr0_lo = 0, xcr0_hi = 0;
  __asm__ volatile("xgetbv" : "=a"(xcr0_lo), "=d"(xcr0_hi) : "c"(0));
  if ((xcr0_lo & 0x6u) != 0x6u) return false;  // XMM and YMM state saved
  if (__get_cpuid_max(0, nullptr) < 7) return false;
  __cpuid_count(7, 0, eax, ebx, ecx, edx);
  return (ebx & (1u << 5)) != 0;
#else
  return false;
#endif
}

}  // namespace

bool avx2_usable() noexcept {
  static const bool kAvx2 = detect_avx2();
  return kAvx2 && !g_force_scalar.load(std::memory_order_relaxed);
}

namespace testing {
void force_scalar(bool on) noexcept { g_force_scalar.store(on, std::memory_order_relaxed); }
}  // namespace testing

}  // namespace qx::compute
