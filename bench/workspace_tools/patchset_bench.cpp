// `import patchset` on a generated background-only workspace of about 20 MB
// with a patch of several thousand operations (a signal sample added to every
// channel, a normsys added to every sample, every observation replaced, a
// test, a copy and a move), beside Debian's python3-jsonpatch doing the same
// job (tools/reference/patchset/time_jsonpatch.py: load, apply, write with
// sorted keys and two-space indentation). Both are timed as whole processes.
// The goal: tarvelin at least 10 times faster.
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "run_process.hpp"

namespace {

namespace fs = std::filesystem;

// Each sample carries four arrays of kBins numbers (nominal, high, low, statistical), so the
// workspace holds 250 * 8 * 4 * 120 = 960,000 of them, plus 30,000 observed values.
constexpr int kChannels = 250;
constexpr int kSamples = 8;
constexpr int kBins = 120;

// A falling exponential with a 10% ripple whose phase is set by `seed`. There is no random source,
// so each run generates the same input. The values stay positive for a positive scale, which the
// square root in make_workspace() relies on.
std::vector<double> shape(double scale, int seed) {
  std::vector<double> v(kBins);
  for (int b = 0; b < kBins; ++b)
    v[b] = scale * std::exp(-0.02 * b) * (1.0 + 0.1 * std::sin(0.37 * b + seed)) + 0.123456;
  return v;
}

nlohmann::json make_workspace() {
  nlohmann::json channels = nlohmann::json::array();
  nlohmann::json observations = nlohmann::json::array();
  for (int c = 0; c < kChannels; ++c) {
    nlohmann::json samples = nlohmann::json::array();
    for (int s = 0; s < kSamples; ++s) {
      // kSamples is below 13, so c * 13 + s differs for each channel and sample pair.
      const auto nominal = shape(100.0 / (s + 1), c * 13 + s);
      std::vector<double> hi(nominal), lo(nominal), stat(nominal);
      for (int b = 0; b < kBins; ++b) {
        hi[b] *= 1.031;
        lo[b] *= 0.972;
        stat[b] = std::sqrt(nominal[b]);
      }
      // nlohmann reads a brace list as an object when each element is a pair starting with a
      // string, and as an array otherwise. The nesting depth therefore decides the JSON shape,
      // here an array of two modifier objects.
      samples.push_back({{"name", "bkg" + std::to_string(s)},
                         {"data", nominal},
                         {"modifiers",
                          {{{"name", "jes"}, {"type", "histosys"}, {"data", {{"hi_data", hi}, {"lo_data", lo}}}},
                           {{"name", "staterror_ch" + std::to_string(c)}, {"type", "staterror"}, {"data", stat}}}}});
    }
    channels.push_back({{"name", "ch" + std::to_string(c)}, {"samples", samples}});
    observations.push_back({{"name", "ch" + std::to_string(c)}, {"data", shape(180.0, c)}});
  }
  // The measurement names mu_sig although no sample here has that modifier; the signal samples
  // added by the patch bring it.
  return {
      {"channels", channels},
      {"observations", observations},
      {"measurements", {{{"name", "meas"}, {"config", {{"poi", "mu_sig"}, {"parameters", nlohmann::json::array()}}}}}},
      {"version", "1.0.0"}};
}

// A JSON patch is applied in order, each operation seeing the result of those before it, so the
// paths below depend on the order of the pushes.
nlohmann::json make_patchset() {
  nlohmann::json ops = nlohmann::json::array();
  for (int c = 0; c < kChannels; ++c) {
    const std::string ch = "/channels/" + std::to_string(c);
    // Adding at index 0 inserts and shifts the others up: bkg0 moves to index 1 and bkg7 to index
    // 8.
    ops.push_back({{"op", "add"},
                   {"path", ch + "/samples/0"},
                   {"value",
                    {{"name", "signal"},
                     {"data", shape(5.0, c + 1000)},
                     {"modifiers", {{{"name", "mu_sig"}, {"type", "normfactor"}, {"data", nullptr}}}}}}});
    // Counts from 1 to kSamples to skip the signal now at index 0, so xsec1 lands on bkg0. The "-"
    // appends to the modifier list.
    for (int s = 1; s <= kSamples; ++s) {
      ops.push_back(
          {{"op", "add"},
           {"path", ch + "/samples/" + std::to_string(s) + "/modifiers/-"},
           {"value",
            {{"name", "xsec" + std::to_string(s)}, {"type", "normsys"}, {"data", {{"hi", 1.05}, {"lo", 0.95}}}}}});
    }
    ops.push_back(
        {{"op", "replace"}, {"path", "/observations/" + std::to_string(c) + "/data"}, {"value", shape(185.0, c)}});
    // Holds only once the signal has been inserted; a failed test would make the whole patch fail.
    ops.push_back({{"op", "test"}, {"path", ch + "/samples/1/name"}, {"value", "bkg0"}});
  }
  ops.push_back({{"op", "copy"}, {"from", "/channels/0/samples/0"}, {"path", "/channels/1/samples/-"}});
  // The copy above went to the end of channel 1, so index 1 there is still bkg0. The move takes
  // channel 1 from 10 samples back to 9 and channel 2 from 9 to 10.
  ops.push_back({{"op", "move"}, {"from", "/channels/1/samples/1"}, {"path", "/channels/2/samples/-"}});
  return {{"metadata", {{"description", "benchmark"}}},
          {"patches", {{{"metadata", {{"name", "signal_point"}, {"values", {1000, 100}}}}, {"patch", ops}}}},
          {"version", "1.0.0"}};
}

struct Inputs {
  fs::path dir;
  fs::path workspace;
  fs::path patchset;
  Inputs() {
    // The process id keeps benchmark runs going on at the same time out of each other's files.
    dir = fs::temp_directory_path() / ("tarvelin_patchset_bench_" + std::to_string(getpid()));
    fs::create_directories(dir);
    workspace = dir / "BkgOnly.json";
    patchset = dir / "patchset.json";
    // The temporary stream is closed at the end of the statement, so the file is complete before a
    // child process opens it.
    std::ofstream(workspace) << make_workspace().dump();
    std::ofstream(patchset) << make_patchset().dump();
  }
  ~Inputs() {
    // Setting the variable to any value keeps the directory, with the inputs and both patched
    // outputs.
    if (std::getenv("TARVELIN_BENCH_KEEP") != nullptr) return;
    // With an error code remove_all reports failure instead of throwing, which would terminate the
    // process from a destructor.
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

// Built on first use, which is in report_sizes() before the timed loops, and cleaned up at normal
// exit.
const Inputs& inputs() {
  static const Inputs in;
  return in;
}

void report_sizes(benchmark::State& state) {
  state.counters["workspace_MB"] = static_cast<double>(fs::file_size(inputs().workspace)) / 1e6;
  // Per channel: one signal, kSamples normsys, one replace and one test. With the copy and the
  // move that is 250 * 11 + 2 = 2752.
  state.counters["operations"] = static_cast<double>(kChannels * (kSamples + 3) + 2);
}

void BM_ImportPatchset_tarvelin(benchmark::State& state) {
  report_sizes(state);
  const std::string out = (inputs().dir / "patched_tarvelin.json").string();
  for (auto _ : state) {
    if (bench_support::run_quiet({TARVELIN_CLI_BINARY, "import", "patchset", "--workspace", inputs().workspace.string(),
                                  "--patchset", inputs().patchset.string(), "-o", out}) != 0) {
      state.SkipWithError("tarvelin import patchset failed");
      break;
    }
  }
}
// Real time is needed because the work happens in a child process, whose CPU time is not counted
// in this one's.
BENCHMARK(BM_ImportPatchset_tarvelin)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ImportPatchset_python_jsonpatch(benchmark::State& state) {
  report_sizes(state);
  const std::string script = std::string(TARVELIN_SOURCE_DIR) + "/tools/reference/patchset/time_jsonpatch.py";
  const std::string out = (inputs().dir / "patched_python.json").string();
  for (auto _ : state) {
    // run_quiet() uses execv, which does not search PATH, so the interpreter is given by its full
    // path.
    if (bench_support::run_quiet(
            {"/usr/bin/python3", script, inputs().workspace.string(), inputs().patchset.string(), out}) != 0) {
      state.SkipWithError("python3-jsonpatch run failed (is python3-jsonpatch installed?)");
      break;
    }
  }
}
BENCHMARK(BM_ImportPatchset_python_jsonpatch)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
