// The document form of a number (core::format_json_f64_into), per number, on
// the values a large document is made of: fit results with the full 17
// significant digits (the covariance of `fit`), short decimals, integers,
// and any bit pattern. Beside it, std::to_chars's shortest text alone, the
// floor of a form built by reshaping the standard library's text.
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/number_text.hpp"

namespace {

enum class Kind : int { kFitValues, kShortDecimals, kIntegers, kAnyBits };

std::vector<double> values_of(Kind kind) {
  std::mt19937_64 rng(7);
  std::vector<double> xs(1 << 16);
  for (std::size_t i = 0; i < xs.size(); ++i) {
    switch (kind) {
      case Kind::kFitValues:
        xs[i] = std::sin(0.37 * static_cast<double>(i)) / (1.0 + static_cast<double>(i % 977)) * 1e-3;
        break;
      case Kind::kShortDecimals:
        xs[i] = static_cast<double>(rng() % 100000) / 1000.0;
        break;
      case Kind::kIntegers:
        xs[i] = static_cast<double>(rng() % 1000000);
        break;
      case Kind::kAnyBits:
        do {
          xs[i] = std::bit_cast<double>(rng());
        } while (!std::isfinite(xs[i]));
        break;
    }
  }
  return xs;
}

void BM_JsonF64Into(benchmark::State& state) {
  const std::vector<double> xs = values_of(static_cast<Kind>(state.range(0)));
  char buf[qx::core::kJsonF64MaxChars];
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(qx::core::format_json_f64_into(buf, xs[i]));
    benchmark::ClobberMemory();
    i = (i + 1) & (xs.size() - 1);
  }
}

void BM_ToCharsShortest(benchmark::State& state) {
  const std::vector<double> xs = values_of(static_cast<Kind>(state.range(0)));
  char buf[64];
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(std::to_chars(buf, buf + sizeof buf, xs[i]).ptr);
    benchmark::ClobberMemory();
    i = (i + 1) & (xs.size() - 1);
  }
}

// Arguments: 0 fit values, 1 short decimals, 2 integers, 3 any bit pattern.
BENCHMARK(BM_JsonF64Into)->DenseRange(0, 3);
BENCHMARK(BM_ToCharsShortest)->DenseRange(0, 3);

}  // namespace
