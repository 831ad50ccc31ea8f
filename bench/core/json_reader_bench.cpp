// Throughput of the JSON reader: a large workspace-like document read as a
// typed record and as a free-form value.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "core/json/document.hpp"
#include "core/json/record.hpp"
#include "core/json/value_reader.hpp"

namespace bench_types {

struct Bin {
  std::string name;
  std::vector<double> data;
};
struct Doc {
  std::vector<Bin> bins;
};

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

void BM_TypedRecord(benchmark::State& state) {
  const std::string text = make_document(200, static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto doc = qx::core::json::from_json_text<bench_types::Doc>(text);
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_TypedRecord)->Arg(10)->Arg(1000);

void BM_FreeFormValue(benchmark::State& state) {
  const std::string text = make_document(200, static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto doc = qx::core::json::parse_json_value(text);
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_FreeFormValue)->Arg(10)->Arg(1000);

}  // namespace
