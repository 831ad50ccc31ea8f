// ChaCha12 generator: seed expansion, block function and buffer refill.
#include "core/rng/chacha.hpp"

#include <bit>

#include "core/rng/chacha_block.hpp"

namespace qx::core::rng {

namespace {

// Produces the ChaCha key stream: a 64-bit seed is expanded into eight key words, and refill runs
// the rounds for four consecutive counters at once, filling the buffer that next_u32 and next_u64
// read. chacha_block computes one block in scalar code with a chosen round count. Both share these
// constants and the same state layout, so a change to the rounds must be made in both.
constexpr std::uint32_t kSigma[4] = {0x61707865u, 0x3320646eu, 0x79622d32u, 0x6b206574u};

inline void quarter_round(std::uint32_t& a, std::uint32_t& b, std::uint32_t& c, std::uint32_t& d) noexcept {
  a += b;
  d ^= a;
  d = std::rotl(d, 16);
  c += d;
  b ^= c;
  b = std::rotl(b, 12);
  a += b;
  d ^= a;
  d = std::rotl(d, 8);
  c += d;
  b ^= c;
  b = std::rotl(b, 7);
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
    // The cast above keeps the low 32 bits; s >> 59 leaves the top five bits, a rotation count
    // from 0 to 31.
    word = std::rotr(xorshifted, static_cast<int>(s >> 59));
  }
  return key;
}

void chacha_block(const std::array<std::uint32_t, 8>& key, std::uint64_t counter, std::uint64_t stream,
                  int double_rounds, std::uint32_t* out) noexcept {
  std::uint32_t in[16] = {kSigma[0],
                          kSigma[1],
                          kSigma[2],
                          kSigma[3],
                          key[0],
                          key[1],
                          key[2],
                          key[3],
                          key[4],
                          key[5],
                          key[6],
                          key[7],
                          static_cast<std::uint32_t>(counter),
                          static_cast<std::uint32_t>(counter >> 32),
                          static_cast<std::uint32_t>(stream),
                          static_cast<std::uint32_t>(stream >> 32)};
  std::uint32_t x[16];
  for (int i = 0; i < 16; ++i) x[i] = in[i];
  for (int r = 0; r < double_rounds; ++r) {
    // The first four calls mix the columns of the 4x4 state and the next four its diagonals.
    quarter_round(x[0], x[4], x[8], x[12]);
    quarter_round(x[1], x[5], x[9], x[13]);
    quarter_round(x[2], x[6], x[10], x[14]);
    quarter_round(x[3], x[7], x[11], x[15]);
    quarter_round(x[0], x[5], x[10], x[15]);
    quarter_round(x[1], x[6], x[11], x[12]);
    quarter_round(x[2], x[7], x[8], x[13]);
    quarter_round(x[3], x[4], x[9], x[14]);
  }
  // The rounds alone can be run backwards; adding the input words prevents recovering the state
  // from the output that way.
  for (int i = 0; i < 16; ++i) out[i] = x[i] + in[i];
}

ChaCha12::ChaCha12(std::uint64_t seed) noexcept : ChaCha12(expand_seed(seed)) {}

ChaCha12 ChaCha12::from_key_bytes(const std::array<std::uint8_t, 32>& key) noexcept {
  std::array<std::uint32_t, 8> words{};
  for (int i = 0; i < 8; ++i) {
    // Bytes 01 02 03 04 give the word 0x04030201 on any host byte order.
    words[i] = static_cast<std::uint32_t>(key[4 * i]) | static_cast<std::uint32_t>(key[4 * i + 1]) << 8 |
               static_cast<std::uint32_t>(key[4 * i + 2]) << 16 | static_cast<std::uint32_t>(key[4 * i + 3]) << 24;
  }
  return ChaCha12(words);
}

// The four blocks of one refill are computed side by side, one vector lane
// per block (GCC vector extension; SSE2 is part of the x86-64 baseline).
// Same words as four calls of chacha_block.
void ChaCha12::refill() noexcept {
  using V = std::uint32_t __attribute__((vector_size(16)));
  static_assert(kBufferWords == 64, "one lane per block of four");
  V in[16];
  for (int w = 0; w < 4; ++w) in[w] = V{kSigma[w], kSigma[w], kSigma[w], kSigma[w]};
  for (int w = 0; w < 8; ++w) in[4 + w] = V{key_[w], key_[w], key_[w], key_[w]};
  for (int l = 0; l < 4; ++l) {
    // Added in 64 bits before splitting, so a carry reaches the high word: with next_block_ at
    // 0xfffffffe, lane 2 gets low 0 and high 1.
    std::uint64_t counter = next_block_ + static_cast<std::uint64_t>(l);
    in[12][l] = static_cast<std::uint32_t>(counter);
    in[13][l] = static_cast<std::uint32_t>(counter >> 32);
  }
  in[14] = V{0, 0, 0, 0};
  in[15] = V{0, 0, 0, 0};
  V x[16];
  for (int w = 0; w < 16; ++w) x[w] = in[w];
  auto qr = [](V& a, V& b, V& c, V& d) {
    a += b;
    d ^= a;
    // Rotates by paired shifts adding up to 32; the lanes are unsigned, so the right shift fills
    // with zeros.
    d = (d << 16) | (d >> 16);
    c += d;
    b ^= c;
    b = (b << 12) | (b >> 20);
    a += b;
    d ^= a;
    d = (d << 8) | (d >> 24);
    c += d;
    b ^= c;
    b = (b << 7) | (b >> 25);
  };
  for (int r = 0; r < kDoubleRounds; ++r) {
    qr(x[0], x[4], x[8], x[12]);
    qr(x[1], x[5], x[9], x[13]);
    qr(x[2], x[6], x[10], x[14]);
    qr(x[3], x[7], x[11], x[15]);
    qr(x[0], x[5], x[10], x[15]);
    qr(x[1], x[6], x[11], x[12]);
    qr(x[2], x[7], x[8], x[13]);
    qr(x[3], x[4], x[9], x[14]);
  }
  for (int w = 0; w < 16; ++w) {
    V out = x[w] + in[w];
    // Turns lanes back into consecutive blocks, so draws follow counter order: word 3 of lane 2
    // lands at index 35.
    for (int l = 0; l < 4; ++l) buffer_[16 * l + w] = out[l];
  }
  // word_pos counts from this advanced value: after the first refill it gives 4 * 16 - 64 + 0 = 0.
  next_block_ += 4;
  index_ = 0;
}

}  // namespace qx::core::rng
