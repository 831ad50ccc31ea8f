// Loading and compiling an unbinned specification whose channels read
// 100k-event Parquet event files, beside reading the same files with the
// Parquet layer alone (the yardstick: within 1.3x). Run by hand.
#include <benchmark/benchmark.h>

#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <string>

#include "arrow/parquet_reader.hpp"
#include "core/rng/chacha.hpp"
#include "core/rng/uniform.hpp"
#include "unbinned/event_parquet.hpp"
#include "unbinned/spec/compile.hpp"
#include "unbinned/spec/reader.hpp"

namespace {

namespace fs = std::filesystem;
using namespace qx::unbinned;

constexpr int kChannels = 4;
constexpr std::size_t kEvents = 100000;

// A directory with four channel files and the specification naming them.
const fs::path& fixture() {
  static const fs::path dir = [] {
    const fs::path d = fs::temp_directory_path() / ("qx_spec_bench_" + std::to_string(::getpid()));
    fs::create_directories(d);
    std::string channels;
    for (int c = 0; c < kChannels; ++c) {
      qx::core::rng::ChaCha12 rng(c + 1);
      std::vector<double> x(kEvents), w(kEvents);
      for (std::size_t i = 0; i < kEvents; ++i) {
        x[i] = 100.0 + 60.0 * qx::core::rng::uniform_centered01(rng) * 0.999999;
        w[i] = 0.5 + qx::core::rng::uniform_centered01(rng);
      }
      auto store = EventStore::create({ObservableSpec::make("mass", 100.0, 160.0)}, {{"mass", x}}, w);
      const std::string name = "ch" + std::to_string(c) + ".parquet";
      (void)write_events_parquet(*store, (d / name).string());
      channels += "  - name: ch" + std::to_string(c) + "\n    data: {file: " + name +
                  "}\n    observables: [{name: mass, bounds: [100, 160]}]\n    processes:\n"
                  "      - {name: s, pdf: [gaussian, mass, [mu, sigma]], yield: [parameter, nu_s]}\n"
                  "      - {name: b, pdf: [exponential, mass, [lambda]], yield: [parameter, nu_b]}\n";
    }
    std::ofstream(d / "model.yaml") << "schema_version: tarvelin_unbinned_spec_v0\nmodel:\n  poi: nu_s\n"
                                       "  parameters:\n    - {name: mu, init: 125, bounds: [110, 140]}\n"
                                       "    - {name: sigma, init: 2, bounds: [0.5, 10]}\n"
                                       "    - {name: lambda, init: -0.03, bounds: [-1, 1]}\n"
                                       "    - {name: nu_s, init: 1000, bounds: [0, 1e6]}\n"
                                       "    - {name: nu_b, init: 90000, bounds: [0, 1e6]}\n"
                                       "channels:\n" +
                                           channels;
    return d;
  }();
  return dir;
}

void BM_LoadAndCompile(benchmark::State& state) {
  const fs::path spec_path = fixture() / "model.yaml";
  for (auto _ : state) {
    auto spec = spec::load_unbinned_spec(spec_path);
    auto model = spec::compile_unbinned_spec(*spec, spec_path);
    if (!model) state.SkipWithError(model.error().render().c_str());
    benchmark::DoNotOptimize(model);
  }
}
BENCHMARK(BM_LoadAndCompile)->Unit(benchmark::kMillisecond);

// The Parquet layer alone: every file read into batches, all kept until the
// end of the iteration as the compiled model keeps its stores (so both pay
// the same first touch of fresh memory).
void BM_ParquetLayerAlone(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<std::vector<qx::arrow::RecordBatch>> files;
    for (int c = 0; c < kChannels; ++c) {
      auto batches = qx::arrow::read_parquet_batches((fixture() / ("ch" + std::to_string(c) + ".parquet")).string());
      if (!batches) state.SkipWithError(batches.error().to_string().c_str());
      files.push_back(std::move(*batches));
    }
    benchmark::DoNotOptimize(files);
  }
}
BENCHMARK(BM_ParquetLayerAlone)->Unit(benchmark::kMillisecond);

}  // namespace
