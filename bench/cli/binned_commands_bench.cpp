// Whole-process time of the binned commands besides `fit` (scan, hypotest,
// upper-limit, significance, goodness-of-fit, report) on the generated
// workspace of bench_workspace.hpp (6 channels x 15 bins x 5 samples, about
// 180 parameters). Each iteration starts the program afresh and waits for it.
// The `scale_` cases run the commands made of held fits (scan of 20 points,
// hypotest, upper-limit) on the workspace at scale with 1,108 parameters
// (tests/reference/scale/ws_301_25x28x8.json), whose held fits search from
// the model's initial values only where the search from the free fit's
// point did not land, and end at its lower minimum (2NLL 4244.793637 at
// mu = 0). On a shared machine compare the builds in
// one run (TARVELIN_BENCH_BASELINE), or count instructions of the same
// command lines (valgrind --tool=callgrind).
//
// TARVELIN_BENCH_BASELINE names a second build of the program (an earlier
// one): every case then runs for both builds, one after the other in the same
// run, so that the two are compared under the same machine load.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "../workspace_tools/run_process.hpp"
#include "export_inputs.hpp"

namespace {

namespace fs = std::filesystem;

using Inputs = bench_workspace::ExportInputs;
const Inputs& inputs() { return bench_workspace::export_inputs("binned_bench"); }

const std::string kScaleWorkspace = std::string(TARVELIN_REFERENCE_DIR) + "/scale/ws_301_25x28x8.json";

std::vector<std::string> command_args(const std::string& command) {
  const Inputs& in = inputs();
  const std::string scale_out = (in.dir / (command + "_scale.json")).string();
  if (command == "scale_scan")
    return {"scan", "-i", kScaleWorkspace, "--start", "0", "--stop", "3", "--points", "20", "-o", scale_out};
  if (command == "scale_hypotest") return {"hypotest", "-i", kScaleWorkspace, "--mu", "1", "-o", scale_out};
  if (command == "scale_upper-limit") return {"upper-limit", "-i", kScaleWorkspace, "--expected", "-o", scale_out};
  const std::string out = (in.dir / (command + ".json")).string();
  if (command == "scan")
    return {"scan", "-i", in.workspace, "--start", "0", "--stop", "3", "--points", "41", "-o", out};
  if (command == "hypotest") return {"hypotest", "-i", in.workspace, "--mu", "1", "--expected-set", "-o", out};
  if (command == "upper-limit") return {"upper-limit", "-i", in.workspace, "--expected", "-o", out};
  if (command == "significance") return {"significance", "-i", in.workspace, "-o", out};
  if (command == "goodness-of-fit") return {"goodness-of-fit", "-i", in.workspace, "-o", out};
  return {"report",
          "-i",
          in.workspace,
          "--histfactory-xml",
          in.combination,
          "--out-dir",
          (in.dir / "report").string(),
          "--overwrite",
          "--skip-uncertainty"};
}

void BM_Command(benchmark::State& state, const std::string& command, bool baseline) {
  const char* binary = baseline ? std::getenv("TARVELIN_BENCH_BASELINE") : TARVELIN_CLI_BINARY;
  if (binary == nullptr) {
    state.SkipWithError("TARVELIN_BENCH_BASELINE not set");
    return;
  }
  std::vector<std::string> args = command_args(command);
  args.insert(args.begin(), binary);
  bench_support::time_quiet_runs(state, args);
}

const bool registered = [] {
  const bool with_baseline = std::getenv("TARVELIN_BENCH_BASELINE") != nullptr;
  for (const char* command : {"scan", "hypotest", "upper-limit", "significance", "goodness-of-fit", "report",
                              "scale_scan", "scale_hypotest", "scale_upper-limit"}) {
    for (const bool baseline : {true, false}) {
      if (baseline && !with_baseline) continue;
      const std::string name = std::string(command) + (baseline ? "/baseline" : "/current");
      benchmark::RegisterBenchmark(name.c_str(), BM_Command, std::string(command), baseline)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
    }
  }
  return true;
}();

}  // namespace

BENCHMARK_MAIN();
