// Whole-process time of `tarvelin fit` (start-up, reading, model building,
// the fit with its Hessian, writing) on a generated workspace of 6 channels
// x 15 bins x 5 samples carrying every modifier kind (about 180 parameters),
// and on the synthetic reference workspaces of tests/reference/
// pyhf-synthetic (6x15x5 and 10x20x6, both interpolation settings) beside
// the fit time pyhf recorded for them on the same kind of machine, and on
// the 82-parameter workspace of bench/data. Each
// iteration starts the program afresh and waits for it. The environment
// variable TARVELIN_BENCH_BINARY times another build instead.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "bench_workspace.hpp"

namespace {

using bench_workspace::make_workspace;

int run_program(const std::vector<std::string>& args) {
  const pid_t pid = fork();
  if (pid == 0) {
    const int null_fd = open("/dev/null", O_RDWR);
    dup2(null_fd, 0);
    dup2(null_fd, 1);
    dup2(null_fd, 2);
    std::vector<char*> argv;
    std::string name = "tarvelin";
    argv.push_back(name.data());
    std::vector<std::string> copy = args;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    // TARVELIN_BENCH_BINARY names another build of the program to time
    // (an earlier one, for a side-by-side comparison).
    const char* binary = std::getenv("TARVELIN_BENCH_BINARY");
    execv(binary != nullptr ? binary : TARVELIN_CLI_BINARY, argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int run_fit(const std::string& input, const char* output = nullptr) {
  std::vector<std::string> args{"fit", "--input", input};
  if (output != nullptr) {
    args.push_back("--output");
    args.push_back(output);
  }
  return run_program(args);
}

void BM_FitWholeProcess(benchmark::State& state) {
  const auto path =
      std::filesystem::temp_directory_path() / ("tarvelin_bench_ws_" + std::to_string(getpid()) + ".json");
  std::ofstream(path) << make_workspace().dump();
  // One run with a result file: the parameter count and convergence go into
  // the report beside the timing.
  const auto result_path = path.string() + ".result";
  if (run_fit(path.string(), result_path.c_str()) != 0) {
    state.SkipWithError("tarvelin fit failed");
    return;
  }
  {
    std::ifstream in(result_path);
    const auto result = nlohmann::json::parse(in);
    state.counters["parameters"] = static_cast<double>(result["parameter_names"].size());
    state.counters["converged"] = result["converged"].get<bool>() ? 1.0 : 0.0;
    state.counters["n_iter"] = result["n_iter"].get<double>();
  }
  std::filesystem::remove(result_path);
  for (auto _ : state) {
    if (run_fit(path.string()) != 0) {
      state.SkipWithError("tarvelin fit failed");
      break;
    }
  }
  std::filesystem::remove(path);
}
BENCHMARK(BM_FitWholeProcess)->Unit(benchmark::kMillisecond)->UseRealTime();

// The 82-parameter workspace of bench/data, whole process, the result to
// standard output (state.range(0) == 0) or to a file (1), at one thread and
// at three (state.range(1)); BM_SmallFitStages of inference_bench times its
// stages in one process.
void BM_FitSmallWholeProcess(benchmark::State& state) {
  const std::string input = std::string(TARVELIN_SOURCE_DIR) + "/bench/data/ws_1_3x12x4.json";
  const auto result_path =
      std::filesystem::temp_directory_path() / ("tarvelin_bench_small_" + std::to_string(getpid()) + ".json");
  std::vector<std::string> args{"fit", "--input", input, "--threads", std::to_string(state.range(1))};
  if (state.range(0) == 1) {
    args.push_back("--output");
    args.push_back(result_path.string());
  }
  for (auto _ : state) {
    if (run_program(args) != 0) {
      state.SkipWithError("tarvelin fit failed");
      break;
    }
  }
  std::filesystem::remove(result_path);
}
BENCHMARK(BM_FitSmallWholeProcess)
    ->ArgNames({"to_file", "threads"})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Args({0, 3})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The reference workspaces: iterations and evaluations of the fit, and the
// ratio of pyhf's recorded fit time to ours (speedup).
void BM_FitReferenceWorkspace(benchmark::State& state, const std::string& name, const std::string& interp) {
  const std::filesystem::path dir = std::filesystem::path(TARVELIN_REFERENCE_DIR) / "pyhf-synthetic";
  const std::string input = (dir / (name + ".json")).string();
  if (!std::filesystem::exists(input)) {
    state.SkipWithError("reference workspace absent");
    return;
  }
  const std::vector<std::string> args{"--interp-defaults", interp, "fit", "--input", input};
  const auto result_path =
      std::filesystem::temp_directory_path() / ("tarvelin_bench_ref_" + std::to_string(getpid()) + ".json");
  std::vector<std::string> with_output = args;
  with_output.push_back("--output");
  with_output.push_back(result_path.string());
  if (run_program(with_output) != 0) {
    state.SkipWithError("tarvelin fit failed");
    return;
  }
  {
    std::ifstream in(result_path);
    const auto result = nlohmann::json::parse(in);
    state.counters["parameters"] = static_cast<double>(result["parameter_names"].size());
    state.counters["converged"] = result["converged"].get<bool>() ? 1.0 : 0.0;
    state.counters["n_iter"] = result["n_iter"].get<double>();
    state.counters["n_fev"] = result["n_fev"].get<double>();
    state.counters["n_gev"] = result["n_gev"].get<double>();
  }
  std::filesystem::remove(result_path);
  double seconds = 0.0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    if (run_program(args) != 0) {
      state.SkipWithError("tarvelin fit failed");
      break;
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  std::ifstream ref_in(dir / (name + ".ref.json"));
  const auto ref = nlohmann::json::parse(ref_in);
  const double peer = ref[interp]["peer_fit_seconds"].get<double>();
  state.counters["peer_fit_seconds"] = peer;
  if (state.iterations() > 0 && seconds > 0.0) {
    state.counters["speedup"] = peer / (seconds / static_cast<double>(state.iterations()));
  }
}
BENCHMARK_CAPTURE(BM_FitReferenceWorkspace, ws_21_6x15x5_pyhf, std::string("ws_21_6x15x5"), std::string("pyhf"))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_FitReferenceWorkspace, ws_21_6x15x5_root, std::string("ws_21_6x15x5"), std::string("root"))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_FitReferenceWorkspace, ws_22_10x20x6_pyhf, std::string("ws_22_10x20x6"), std::string("pyhf"))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_FitReferenceWorkspace, ws_22_10x20x6_root, std::string("ws_22_10x20x6"), std::string("root"))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
