// The reproducible random stream of the program: a ChaCha stream generator
// with 6 double rounds (ChaCha12), a 256-bit key, a 64-bit block counter
// starting at 0 and stream (nonce) 0. Keys come from one unsigned 64-bit seed
// through the PCG32 seed expansion, so one seed always gives one stream,
// whatever thread draws from it.
//
// Thread safety: a generator is a plain value owned by one thread at a time;
// streams for parallel work are made per task from derived seeds
// (core/rng/seeds.hpp).
#pragma once

#include <array>
#include <cstdint>

namespace qx::core::rng {

// The 8 little-endian key words of the PCG32 seed expansion: a PCG32 state
// starts at `seed`; for each word the state is advanced first
// (s = s * 6364136223846793005 + 11634580027462260723, wrapping) and the word
// is ((s >> 18) ^ s) >> 27 as 32 bits, rotated right by s >> 59.
std::array<std::uint32_t, 8> expand_seed(std::uint64_t seed) noexcept;

class ChaCha12 {
 public:
  static constexpr int kDoubleRounds = 6;
  // Words computed per refill: four 16-word blocks.
  static constexpr int kBufferWords = 64;

  // The generator of `seed`, keyed by expand_seed(seed).
  explicit ChaCha12(std::uint64_t seed) noexcept;

  // A generator keyed directly by 32 key bytes (the 8 key words, each
  // little-endian).
  static ChaCha12 from_key_bytes(const std::array<std::uint8_t, 32>& key) noexcept;

  // The next 32-bit word of the key stream.
  std::uint32_t next_u32() noexcept {
    if (index_ >= kBufferWords) refill();
    return buffer_[index_++];
  }

  // Two consecutive words, the first the low half. When only the last word of
  // the buffer is left it becomes the low half and the first word of the next
  // buffer the high half.
  std::uint64_t next_u64() noexcept {
    if (index_ < kBufferWords - 1) {
      std::uint64_t lo = buffer_[index_];
      std::uint64_t hi = buffer_[index_ + 1];
      index_ += 2;
      return (hi << 32) | lo;
    }
    std::uint64_t lo = next_u32();
    std::uint64_t hi = next_u32();
    return (hi << 32) | lo;
  }

  // Number of 32-bit words handed out since the start of the stream.
  std::uint64_t word_pos() const noexcept {
    return next_block_ * 16 - kBufferWords + static_cast<std::uint64_t>(index_);
  }

  const std::array<std::uint32_t, 8>& key() const noexcept { return key_; }

 private:
  explicit ChaCha12(const std::array<std::uint32_t, 8>& key) noexcept : key_(key) {}
  void refill() noexcept;

  std::array<std::uint32_t, 8> key_;
  std::uint64_t next_block_ = 0;  // block counter of the next refill
  int index_ = kBufferWords;      // next unread word of buffer_
  std::array<std::uint32_t, kBufferWords> buffer_{};
};

}  // namespace qx::core::rng
