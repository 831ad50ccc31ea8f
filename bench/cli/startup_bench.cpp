// Whole-process start-up of `tarvelin`, side by side with /bin/true in the
// same loop so that both see the same load of the machine:
// - Version: `tarvelin version` (the loader, static initialisation, the
//   command line, one line printed) against `/bin/true`; the counters give
//   both medians and their ratio (goal: within 2x);
// - Help: `tarvelin fit --help` (the help path builds one command's entry);
// - FloorCxx, FloorCxxTbb, FloorCxxStatic: a one-line iostream program
//   against the shared C++ runtime, also against libtbb, and with the C++
//   runtime linked in as tarvelin has it: the part of the ratio that comes
//   from these libraries before any code of ours;
// - Baseline: with TARVELIN_BASELINE_BINARY naming another build of the
//   program, its `version` in the same loop (before/after comparisons).
// Each run is started with posix_spawn (no copy of this process) with its
// output sent to /dev/null. Run with `taskset -c N` for single-core figures.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>

extern char** environ;

namespace {

// Seconds one run of `argv` took, or a negative value when it could not be
// started or did not exit with 0.
double timed_run(std::vector<std::string> argv) {
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const auto t0 = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1.0;
  int status = 0;
  waitpid(pid, &status, 0);
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? s : -1.0;
}

double median_ms(std::vector<double> v) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  return 1e3 * v[v.size() / 2];
}

// Runs `command` and /bin/true alternately; the benchmark's time is that of
// `command`, the counters the medians of both and their ratio.
void side_by_side(benchmark::State& state, const std::vector<std::string>& command) {
  std::vector<double> ours;
  std::vector<double> reference;
  for (auto _ : state) {
    const double t = timed_run(command);
    const double r = timed_run({"/bin/true"});
    if (t < 0.0 || r < 0.0) {
      state.SkipWithError("a run failed");
      return;
    }
    state.SetIterationTime(t);
    ours.push_back(t);
    reference.push_back(r);
  }
  const double m = median_ms(ours);
  const double ref = median_ms(reference);
  state.counters["median_ms"] = m;
  state.counters["true_median_ms"] = ref;
  if (ref > 0.0) state.counters["ratio_to_true"] = m / ref;
}

void BM_Version(benchmark::State& state) { side_by_side(state, {TARVELIN_CLI_BINARY, "version"}); }
BENCHMARK(BM_Version)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(200);

void BM_Help(benchmark::State& state) { side_by_side(state, {TARVELIN_CLI_BINARY, "fit", "--help"}); }
BENCHMARK(BM_Help)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(100);

void BM_FloorCxx(benchmark::State& state) { side_by_side(state, {STARTUP_FLOOR_BINARY}); }
BENCHMARK(BM_FloorCxx)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(200);

void BM_FloorCxxTbb(benchmark::State& state) { side_by_side(state, {STARTUP_FLOOR_TBB_BINARY}); }
BENCHMARK(BM_FloorCxxTbb)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(200);

void BM_FloorCxxStatic(benchmark::State& state) { side_by_side(state, {STARTUP_FLOOR_STATIC_BINARY}); }
BENCHMARK(BM_FloorCxxStatic)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(200);

// This build and the baseline builds in turn: the time is this build's, the
// counters the medians of all (baseline_median_ms for the first baseline,
// baseline2_median_ms ... for further ones, given separated by ':').
void BM_VersionAgainstBaseline(benchmark::State& state) {
  const char* list = std::getenv("TARVELIN_BASELINE_BINARY");
  if (list == nullptr || *list == '\0') {
    state.SkipWithError("set TARVELIN_BASELINE_BINARY to compare with another build");
    return;
  }
  std::vector<std::string> baselines;
  for (std::string_view rest = list; !rest.empty();) {
    const auto colon = rest.find(':');
    if (colon != 0) baselines.emplace_back(rest.substr(0, colon));
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
  }
  std::vector<double> ours;
  std::vector<std::vector<double>> theirs(baselines.size());
  for (auto _ : state) {
    const double t = timed_run({TARVELIN_CLI_BINARY, "version"});
    if (t < 0.0) {
      state.SkipWithError("a run failed");
      return;
    }
    for (std::size_t i = 0; i < baselines.size(); ++i) {
      const double b = timed_run({baselines[i], "version"});
      if (b < 0.0) {
        state.SkipWithError("a baseline run failed");
        return;
      }
      theirs[i].push_back(b);
    }
    state.SetIterationTime(t);
    ours.push_back(t);
  }
  state.counters["median_ms"] = median_ms(ours);
  for (std::size_t i = 0; i < baselines.size(); ++i) {
    const std::string name = i == 0 ? "baseline_median_ms" : "baseline" + std::to_string(i + 1) + "_median_ms";
    state.counters[name] = median_ms(theirs[i]);
  }
}
BENCHMARK(BM_VersionAgainstBaseline)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(200);

}  // namespace

BENCHMARK_MAIN();
