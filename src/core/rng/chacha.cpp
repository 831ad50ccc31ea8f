// ChaCha12 generator: seed expansion, block function and buffer refill.
#include "core/rng/chacha.hpp"

#include <bit>

#include "core/rng/chacha_block.hpp"

namespace qx::core::rng {

namespace {

constexpr std::uint32_t kSigma[4] = {0x61707865u, 0x3320646eu, 0x79622d32u, 0x6b206574u};

inline void quarter_round(std::uint32_t& a, std::uint32_t& b, std::uint32_t& c,
                          std::uint32_t& d) noexcept {
  a += b; d ^= a; d = std::rotl(d, 16);
  c += d; b ^= c; b = std::rotl(b, 12);
  a += b; d ^= a; d = std::rotl(d, 8);
  c += d; b ^= c; b = std::rotl(b, 7);
}

}  // namespace

std::array<std::uint32_t, 8> expand_seed(std::uint64_t seed) noexcept {
  constexpr std::uint64_t kMul = 6364136223846793005ull;
  constexpr std::uint64_t kInc = 11634580027462260723ull;
  std::array<std::uint32_t, 8> key{};
  std::uint64_t s = seed;
  for (auto& word : key) {
    s = s * kMul + kInc;
    auto xorshifted = static_cast<std::uint32_t>(((s >> 18) ^ s) >> 27);
    word = std::rotr(xorshifted, static_cast<int>(s >> 59));
  }
  return key;
}

void chacha_block(const std::array<std::uint32_t, 8>& key, std::uint64_t counter,
                  std::uint64_t stream, int double_rounds, std::uint32_t* out) noexcept {
  std::uint32_t in[16] = {
      kSigma[0], kSigma[1], kSigma[2], kSigma[3],
      key[0], key[1], key[2], key[3], key[4], key[5], key[6], key[7],
      static_cast<std::uint32_t>(counter), static_cast<std::uint32_t>(counter >> 32),
      static_cast<std::uint32_t>(stream), static_cast<std::uint32_t>(stream >> 32)};
  std::uint32_t x[16];
  for (int i = 0; i < 16; ++i) x[i] = in[i];
  for (int r = 0; r < double_rounds; ++r) {
    quarter_round(x[0], x[4], x[8], x[12]);
    quarter_round(x[1], x[5], x[9], x[13]);
    quarter_round(x[2], x[6], x[10], x[14]);
    quarter_round(x[3], x[7], x[11], x[15]);
    quarter_round(x[0], x[5], x[10], x[15]);
    quarter_round(x[1], x[6], x[11], x[12]);
    quarter_round(x[2], x[7], x[8], x[13]);
    quarter_round(x[3], x[4], x[9], x[14]);
  }
  for (int i = 0; i < 16; ++i) out[i] = x[i] + in[i];
}

ChaCha12::ChaCha12(std::uint64_t seed) noexcept : ChaCha12(expand_seed(seed)) {}

ChaCha12 ChaCha12::from_key_bytes(const std::array<std::uint8_t, 32>& key) noexcept {
  std::array<std::uint32_t, 8> words{};
  for (int i = 0; i < 8; ++i) {
    words[i] = static_cast<std::uint32_t>(key[4 * i]) |
               static_cast<std::uint32_t>(key[4 * i + 1]) << 8 |
               static_cast<std::uint32_t>(key[4 * i + 2]) << 16 |
               static_cast<std::uint32_t>(key[4 * i + 3]) << 24;
  }
  return ChaCha12(words);
}

void ChaCha12::refill() noexcept {
  for (int b = 0; b < kBufferWords / 16; ++b) {
    chacha_block(key_, next_block_ + static_cast<std::uint64_t>(b), 0, kDoubleRounds,
                 buffer_.data() + 16 * b);
  }
  next_block_ += kBufferWords / 16;
  index_ = 0;
}

}  // namespace qx::core::rng
