// The ChaCha12 adapter of the samplers' generator interface.
#include "unbinned/pdf/random_generator.hpp"

namespace qx::unbinned::pdf {

void ChaChaGenerator::fill_bytes(std::span<std::uint8_t> out) {
  std::size_t i = 0;
  while (i < out.size()) {
    const std::uint32_t word = rng_->next_u32();
    for (int b = 0; b < 4 && i < out.size(); ++b, ++i) out[i] = static_cast<std::uint8_t>(word >> (8 * b));
  }
}

}  // namespace qx::unbinned::pdf
