// Seeds of the independent random streams of one run. Every stream is seeded
// from the user's seed, the family the stream belongs to (which ensemble or
// which purpose) and the index of the task that owns it, so results do not
// depend on which thread runs the task, and no other code forms a seed by
// adding an index to the user's seed or masking it.
//
// Derivation (stream version 2). A family's key is
//   key = SM(SM(seed) + family)
// and the stream of task i of that family is output i of the SplitMix64
// generator whose state starts at the key:
//   stream_seed(seed, family, i) = mix(key + (i + 1) * 0x9e3779b97f4a7c15)
// where mix is the SplitMix64 finaliser (Stafford's Mix13) and SM(x) =
// mix(x + 0x9e3779b97f4a7c15) (G. Steele, D. Lea, C. Flood, "Fast splittable
// pseudorandom number generators", OOPSLA 2014). mix is a bijection of
// 64-bit words in which every input bit changes every output bit with
// probability close to 1/2, so the streams of one family are all distinct,
// and those of nearby seeds (s and s + 1, as a user splitting a study over
// jobs gives them) or of two families are unrelated: they share a stream
// only by a coincidence of 64-bit words. The derived seed then seeds the
// ChaCha12 stream through its PCG32 key expansion, which is unchanged.
//
// Version 1 seeded task i with seed + i (and masks for the other uses), so
// the toys of seeds s and s + k coincided but for k of them. Documents that
// record toys (the shards of a toy study) carry the version, and nothing
// merges toys of two versions. All arithmetic wraps modulo 2^64.
#pragma once

#include <cstdint>

namespace qx::core::rng {

// The derivation above; documents record it as their stream version.
inline constexpr std::uint64_t kStreamVersion = 2;

// The families of streams. The values are part of the derivation: changing
// one changes every result drawn from that family.
enum class StreamFamily : std::uint64_t {
  toy = 1,                  // toy i of an ensemble: the background-only ensemble of a CLs test, the
                            // toy-fit study (toy g of the whole study, whichever shard runs it), the
                            // combination calibration toys
  signal_toy = 2,           // toy i of the signal-plus-background ensemble of a CLs test
  retry_jitter = 3,         // the retry starts of the fit of toy i in a toy-fit study
  summary_ci = 4,           // the bootstrap of a toy study's summary interval (index 0)
  bootstrap_resample = 5,   // resample b of a bootstrap
  jackknife_subset = 6,     // the rows a jackknife leaves out (index 0)
  fault_tree_scenario = 7,  // scenario i of the fault-tree Monte Carlo
};

inline constexpr std::uint64_t kGoldenGamma = 0x9e3779b97f4a7c15ull;

// The SplitMix64 finaliser: a bijection of 64-bit words with full avalanche.
constexpr std::uint64_t mix64(std::uint64_t z) noexcept {
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}

// The SplitMix64 output function of a state x: mix64(x + golden gamma).
constexpr std::uint64_t splitmix64(std::uint64_t x) noexcept { return mix64(x + kGoldenGamma); }

// The seed of the stream of task `index` of `family` under the user's seed.
constexpr std::uint64_t stream_seed(std::uint64_t seed, StreamFamily family, std::uint64_t index) noexcept {
  const std::uint64_t key = splitmix64(splitmix64(seed) + static_cast<std::uint64_t>(family));
  return mix64(key + (index + 1) * kGoldenGamma);
}

// Toy i of an ensemble (StreamFamily::toy).
constexpr std::uint64_t toy_seed(std::uint64_t seed, std::uint64_t i) noexcept {
  return stream_seed(seed, StreamFamily::toy, i);
}

// Toy i of the signal-plus-background ensemble of a CLs test.
constexpr std::uint64_t signal_toy_seed(std::uint64_t seed, std::uint64_t i) noexcept {
  return stream_seed(seed, StreamFamily::signal_toy, i);
}

// The retry jitter of the fit of toy i in a toy-fit study.
constexpr std::uint64_t retry_jitter_seed(std::uint64_t seed, std::uint64_t i) noexcept {
  return stream_seed(seed, StreamFamily::retry_jitter, i);
}

// The bootstrap draws of a toy study's summary interval.
constexpr std::uint64_t summary_ci_seed(std::uint64_t seed) noexcept {
  return stream_seed(seed, StreamFamily::summary_ci, 0);
}

// Resample b of a bootstrap.
constexpr std::uint64_t bootstrap_resample_seed(std::uint64_t seed, std::uint64_t b) noexcept {
  return stream_seed(seed, StreamFamily::bootstrap_resample, b);
}

// The subset a jackknife leaves out, one row at a time.
constexpr std::uint64_t jackknife_subset_seed(std::uint64_t seed) noexcept {
  return stream_seed(seed, StreamFamily::jackknife_subset, 0);
}

// The state of scenario i of the fault-tree Monte Carlo, from which the
// scenario's counter-based numbers are drawn.
constexpr std::uint64_t fault_tree_scenario_seed(std::uint64_t seed, std::uint64_t i) noexcept {
  return stream_seed(seed, StreamFamily::fault_tree_scenario, i);
}

}  // namespace qx::core::rng
