/*
 * Runs one CPUID probe on first use, keeps the flags in a function-local static and answers the
 * three queries from it.
 */
#include "core/cpu_features.hpp"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace qx::core {

namespace {

struct CpuFeatures {
  bool avx = false;
  bool avx2 = false;
  bool avx512bw = false;
};

CpuFeatures probe() noexcept {
  // All flags start false, so each early return, or another architecture, reports the untested
  // sets as missing.
  CpuFeatures f;
#if defined(__x86_64__) || defined(__i386__)
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return f;
  const bool osxsave = (ecx & (1u << 27)) != 0;
  // Must precede xgetbv, which raises an invalid-opcode fault when OSXSAVE is clear.
  if (!osxsave || (ecx & (1u << 28)) == 0) return f;
  unsigned xcr0_lo = 0, xcr0_hi = 0;
  __asm__ volatile("xgetbv" : "=a"(xcr0_lo), "=d"(xcr0_hi) : "c"(0));
  if ((xcr0_lo & 0x6u) != 0x6u) return f;  // XMM and YMM state saved
  f.avx = true;
  // Without leaf 7, avx stays true and the other two false.
  if (__get_cpuid_max(0, nullptr) < 7) return f;
  __cpuid_count(7, 0, eax, ebx, ecx, edx);
  f.avx2 = (ebx & (1u << 5)) != 0;
  const bool zmm_state = (xcr0_lo & 0xE0u) == 0xE0u;  // opmask, ZMM_Hi256, Hi16_ZMM
  f.avx512bw = zmm_state && (ebx & (1u << 16)) != 0 && (ebx & (1u << 30)) != 0;
#endif
  return f;
}

const CpuFeatures& features() noexcept {
  static const CpuFeatures f = probe();
  return f;
}

}  // namespace

bool cpu_has_avx() noexcept { return features().avx; }
bool cpu_has_avx2() noexcept { return features().avx2; }
bool cpu_has_avx512bw() noexcept { return features().avx512bw; }

}  // namespace qx::core
