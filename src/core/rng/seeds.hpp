// Seeds of the independent random streams of one run. Every stream is seeded
// from the user's seed and the index of the task that owns it, so results do
// not depend on which thread runs the task. All additions wrap modulo 2^64.
#pragma once

#include <cstdint>

namespace qx::core::rng {

// Offset between the background-only and the signal-plus-background toy
// ensembles of one test.
inline constexpr std::uint64_t kSignalEnsembleOffset = 1000000000ull;
// Mixed into the seed of the retry jitter of a toy fit (0xDEADBEEF).
inline constexpr std::uint64_t kRetryJitterMask = 3735928559ull;

// Toy i of an ensemble: the background-only ensemble of a CLs test, the toys
// of a toy-fit study (toy g of the whole study, whichever shard runs it), the
// toys of a combination calibration.
constexpr std::uint64_t toy_seed(std::uint64_t seed, std::uint64_t i) noexcept { return seed + i; }

// Toy i of the signal-plus-background ensemble of a CLs test.
constexpr std::uint64_t signal_toy_seed(std::uint64_t seed, std::uint64_t i) noexcept {
  return seed + kSignalEnsembleOffset + i;
}

// The retry jitter of the fit of toy i in a toy-fit study.
constexpr std::uint64_t retry_jitter_seed(std::uint64_t seed, std::uint64_t i) noexcept {
  return (seed + i) ^ kRetryJitterMask;
}

}  // namespace qx::core::rng
