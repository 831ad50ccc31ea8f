// A long check of the document form of numbers, run by hand (too long for the
// test suite): core::format_json_f64_into against
// core::format_json_f64_reference (std::to_chars's text reshaped), over N random bit patterns
// (default 1e9): even draws any bit pattern, odd draws a random fraction
// with a binary exponent in or near the plain-notation range. Threads share
// the draws by stride; a mismatch is printed with its bits and the run fails.
//
//   number_text_check [count] [threads]
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/number_text.hpp"

namespace {

// SplitMix64: the i-th draw, independent of the thread that makes it.
std::uint64_t draw(std::uint64_t i) {
  std::uint64_t z = i * 0x9e3779b97f4a7c15ull + 0x2545f4914f6cdd1dull;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}

double value_of(std::uint64_t i) {
  const std::uint64_t r = draw(i);
  if (i % 2 == 0) return std::bit_cast<double>(r);
  // Binary exponents -30..60 (1e-9 to 1e18), either sign.
  const std::uint64_t biased = 1023 - 30 + (r >> 56) % 91;
  return std::bit_cast<double>((r & 0x800fffffffffffffull) | (biased << 52));
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t count = argc > 1 ? static_cast<std::uint64_t>(std::strtod(argv[1], nullptr)) : 1000000000ull;
  const unsigned threads = argc > 2 ? static_cast<unsigned>(std::atoi(argv[2])) : 4;
  std::atomic<std::uint64_t> mismatches{0};
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      char buf[qx::core::kJsonF64MaxChars];
      for (std::uint64_t i = t; i < count; i += threads) {
        const double x = value_of(i);
        const std::string_view got(buf, qx::core::format_json_f64_into(buf, x));
        const std::string want = qx::core::format_json_f64_reference(x);
        if (got != want && mismatches.fetch_add(1) < 20) {
          std::printf("mismatch at draw %llu, bits %016llx: got %.*s, want %s\n", static_cast<unsigned long long>(i),
                      static_cast<unsigned long long>(std::bit_cast<std::uint64_t>(x)), static_cast<int>(got.size()),
                      got.data(), want.c_str());
        }
      }
    });
  }
  for (auto& th : pool) th.join();
  std::printf("%llu values, %llu mismatches\n", static_cast<unsigned long long>(count),
              static_cast<unsigned long long>(mismatches.load()));
  return mismatches.load() == 0 ? 0 : 1;
}
