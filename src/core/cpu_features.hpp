// The vector instruction sets the processor offers and the operating system
// saves the registers of, probed with CPUID the first time a kernel asks and
// cached for the process. A probe that runs at every start (the compiler
// runtime's, behind __builtin_cpu_supports, is a static constructor) costs a
// dozen CPUID instructions, each a trap to the hypervisor on a virtual
// machine: more than a small command's own work.
#pragma once

namespace qx::core {

// AVX: CPUID.1 AVX and OSXSAVE, and XCR0 saving the XMM and YMM state.
bool cpu_has_avx() noexcept;
// AVX2 (CPUID.7 EBX bit 5) with the AVX conditions.
bool cpu_has_avx2() noexcept;
// AVX-512 F and BW with the AVX conditions and XCR0 saving the opmask and
// ZMM state.
bool cpu_has_avx512bw() noexcept;

}  // namespace qx::core
