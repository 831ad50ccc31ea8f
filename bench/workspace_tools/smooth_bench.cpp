// `preprocess smooth` on a generated workspace of 10,000 HistoSys modifiers
// of 50 bins each (100 channels x 100 samples), against the floor of reading
// and writing the same workspace without smoothing: `preprocess prune
// --threshold 0`, which reads, parses, keeps every modifier and writes the
// workspace back the same way. Both are timed as whole processes. The goal:
// smoothing within 1.2 times the floor.
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "core/files.hpp"
#include "run_process.hpp"
#include "translate/preprocess/smooth.hpp"

namespace {

namespace fs = std::filesystem;

constexpr int kChannels = 100;
constexpr int kSamples = 100;
constexpr int kBins = 50;

fs::path make_workspace() {
  nlohmann::json channels = nlohmann::json::array();
  for (int c = 0; c < kChannels; ++c) {
    nlohmann::json samples = nlohmann::json::array();
    for (int s = 0; s < kSamples; ++s) {
      std::vector<double> nominal(kBins), hi(kBins), lo(kBins);
      for (int b = 0; b < kBins; ++b) {
        nominal[b] = 500.0 * std::exp(-b / 15.0) + 5.0 + s;
        const double noise = std::sin(1.7 * b + 0.3 * s + c) * std::sqrt(nominal[b]) * 0.2;
        hi[b] = nominal[b] * 1.04 + noise;
        lo[b] = nominal[b] * 0.97 - noise;
      }
      samples.push_back({{"name", "s" + std::to_string(s)},
                         {"data", nominal},
                         {"modifiers",
                          {{{"name", "shape" + std::to_string(s % 7)},
                            {"type", "histosys"},
                            {"data", {{"hi_data", hi}, {"lo_data", lo}}}}}}});
    }
    channels.push_back({{"name", "ch" + std::to_string(c)}, {"samples", samples}});
  }
  const nlohmann::json ws = {
      {"channels", channels},
      {"observations", nlohmann::json::array()},
      {"measurements", {{{"name", "m"}, {"config", {{"poi", "mu"}, {"parameters", nlohmann::json::array()}}}}}},
      {"version", "1.0.0"}};
  const fs::path path = fs::temp_directory_path() / ("tarvelin_smooth_bench_" + std::to_string(getpid()) + ".json");
  std::ofstream(path) << ws.dump();
  return path;
}

const fs::path& workspace() {
  static const fs::path path = make_workspace();
  return path;
}

void run(benchmark::State& state, std::vector<std::string> command) {
  state.counters["histosys"] = kChannels * kSamples;
  state.counters["workspace_MB"] = static_cast<double>(fs::file_size(workspace())) / 1e6;
  const std::string out = workspace().string() + ".out";
  command.insert(command.begin(), TARVELIN_CLI_BINARY);
  command.insert(command.end(), {"--input", workspace().string(), "--output", out});
  for (auto _ : state) {
    if (bench_support::run_quiet(command) != 0) {
      state.SkipWithError("tarvelin failed");
      break;
    }
  }
  fs::remove(out);
}

void BM_ReadWriteFloor(benchmark::State& state) { run(state, {"preprocess", "prune", "--threshold", "0"}); }
BENCHMARK(BM_ReadWriteFloor)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PreprocessSmooth(benchmark::State& state) { run(state, {"preprocess", "smooth"}); }
BENCHMARK(BM_PreprocessSmooth)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PreprocessSmoothCapped(benchmark::State& state) {
  run(state, {"preprocess", "smooth", "--max-variation", "0.05"});
}
BENCHMARK(BM_PreprocessSmoothCapped)->Unit(benchmark::kMillisecond)->UseRealTime();

// The smoothing step alone on the parsed workspace (a fresh copy per
// iteration, copied outside the timing).
void BM_SmoothWorkspaceInMemory(benchmark::State& state) {
  auto text = qx::core::read_file_text(workspace());
  auto parsed = qx::translate::pyhf::Workspace::deserialize(*text);
  if (!parsed) {
    state.SkipWithError("workspace does not read");
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    qx::translate::pyhf::Workspace ws = *parsed;
    state.ResumeTiming();
    benchmark::DoNotOptimize(qx::translate::preprocess::smooth_workspace(ws, 0.0));
  }
  state.counters["histosys"] = kChannels * kSamples;
}
BENCHMARK(BM_SmoothWorkspaceInMemory)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
