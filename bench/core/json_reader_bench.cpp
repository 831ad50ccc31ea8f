// Throughput of the JSON reader: a large workspace-like document read as a
// typed record and as a free-form value.
#include <benchmark/benchmark.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json/document.hpp"
#include "core/json/record.hpp"
#include "core/json/value_reader.hpp"

namespace bench_types {

// Has no member for the "comment" object that make_document puts in each bin, so a typed read of
// that text meets a key the description does not name.
struct Bin {
  std::string name;
  std::vector<double> data;
};
struct Doc {
  std::vector<Bin> bins;
};

// Sits beside Bin in a named namespace because argument-dependent lookup on Tag<Bin> searches the
// namespace of Bin. The static builds the description once, and later calls return the same
// object.
const qx::core::json::Record<Bin>& json_describe(qx::core::json::Tag<Bin>) {
  static const auto r = qx::core::json::record<Bin>("struct Bin").field("name", &Bin::name).field("data", &Bin::data);
  return r;
}
const qx::core::json::Record<Doc>& json_describe(qx::core::json::Tag<Doc>) {
  static const auto r = qx::core::json::record<Doc>("struct Doc").field("bins", &Doc::bins);
  return r;
}

}  // namespace bench_types

namespace {

// Each number is 100 + b / 8 + s with six decimals, so sample 3, bin 1 reads 103.125000. These are
// short, regular texts, unlike those of make_random_document.
std::string make_document(int samples, int bins) {
  std::string text = "{\"bins\": [";
  for (int s = 0; s < samples; ++s) {
    if (s) text += ",";
    text += "{\"name\": \"sample_" + std::to_string(s) + "\", \"comment\": {\"x\": [1, 2, 3]}, \"data\": [";
    for (int b = 0; b < bins; ++b) {
      if (b) text += ", ";
      text += std::to_string(100.0 + b * 0.125 + s);
    }
    text += "]}";
  }
  return text + "]}";
}

// The same shape with every bin a random double written in shortest
// round-trip form (17 significant digits for most): the texts a fit or a
// converter writes, and the slow path of number reading.
std::string make_random_document(int samples, int bins) {
  // The fixed seed gives the same sequence of draws in every run, so timings of separate runs
  // refer to the same text.
  std::mt19937_64 rng(11);
  std::uniform_real_distribution<double> mantissa(1.0, 10.0);
  std::uniform_int_distribution<int> exponent(-20, 20);
  std::string text = "{\"bins\": [";
  for (int s = 0; s < samples; ++s) {
    if (s) text += ",";
    text += "{\"name\": \"sample_" + std::to_string(s) + "\", \"data\": [";
    for (int b = 0; b < bins; ++b) {
      if (b) text += ", ";
      char digits[32];
      // std::ldexp scales by a power of two, not of ten: the values run from about 9.5e-7 (1 *
      // 2^-20) to about 1.05e7 (10 * 2^20).
      const double x = std::ldexp(mantissa(rng), exponent(rng));
      // std::to_chars writes no terminating null, so the text is appended as the range up to the
      // returned pointer. The shortest form of a double takes at most 24 characters and fits the
      // 32 bytes.
      text.append(digits, std::to_chars(digits, digits + sizeof digits, x).ptr);
    }
    text += "]}";
  }
  return text + "]}";
}

void BM_TypedRecordRandomDoubles(benchmark::State& state) {
  const std::string text = make_random_document(200, static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto doc = qx::core::json::from_json_text<bench_types::Doc>(text);
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  // The 200 repeats the sample count passed to make_random_document and must change with it. With
  // 1000 bins an iteration reads 200,000 numbers.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * 200 * state.range(0)));
}
BENCHMARK(BM_TypedRecordRandomDoubles)->Arg(1000);

void BM_TypedRecord(benchmark::State& state) {
  const std::string text = make_document(200, static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto doc = qx::core::json::from_json_text<bench_types::Doc>(text);
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
// With 10 bins the names, keys and comment objects are a large share of the text; with 1000 the
// numbers dominate.
BENCHMARK(BM_TypedRecord)->Arg(10)->Arg(1000);

void BM_FreeFormValue(benchmark::State& state) {
  // The same text as BM_TypedRecord for equal arguments, so the two rates can be compared
  // directly.
  const std::string text = make_document(200, static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto doc = qx::core::json::parse_value(text);
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_FreeFormValue)->Arg(10)->Arg(1000);

}  // namespace
