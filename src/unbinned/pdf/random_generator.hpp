// The random generator the densities' samplers draw from: an interface with
// three operations, so tests can lend a scripted stream, and an adapter over
// the program's ChaCha12 stream. The caller owns the generator and lends it
// for one call; a sampler takes its words in a fixed order so the events of
// a seed are reproducible.
#pragma once

#include <cstdint>
#include <span>

#include "core/rng/chacha.hpp"

namespace qx::unbinned::pdf {

class RandomGenerator {
 public:
  virtual ~RandomGenerator() = default;
  virtual std::uint32_t next_u32() = 0;
  virtual std::uint64_t next_u64() = 0;
  virtual void fill_bytes(std::span<std::uint8_t> out) = 0;
};

// Draws from a ChaCha12 stream that outlives the adapter. Other users of the
// same stream (the Poisson counts of a toy) interleave with the densities'
// draws in call order.
class ChaChaGenerator final : public RandomGenerator {
 public:
  explicit ChaChaGenerator(core::rng::ChaCha12& rng) noexcept : rng_(&rng) {}

  std::uint32_t next_u32() override { return rng_->next_u32(); }
  std::uint64_t next_u64() override { return rng_->next_u64(); }
  // Bytes are the stream's 32-bit words in order, each little-endian; a
  // partial last word is cut (its remaining bytes are not kept).
  void fill_bytes(std::span<std::uint8_t> out) override;

  core::rng::ChaCha12& stream() noexcept { return *rng_; }

 private:
  core::rng::ChaCha12* rng_;
};

}  // namespace qx::unbinned::pdf
