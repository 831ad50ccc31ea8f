// Whole-process time of `tarvelin report` against its floors, on the
// generated workspace of bench_workspace.hpp (6 channels x 15 bins x 5
// samples, about 180 parameters) with a HistFactory export that gives each
// channel its bin edges:
// - `report --skip-uncertainty` (a fit, then the distributions, yields,
//   pulls and correlation artifacts and the tables) against `fit` on the
//   same workspace: goal within 1.5x;
// - `report` with the uncertainty breakdown against `viz ranking` (the same
//   full fit and refits): goal within 1.2x.
// Each iteration starts the program afresh and waits for it; the report
// writes into one directory with --overwrite.
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "../workspace_tools/run_process.hpp"
#include "export_inputs.hpp"

namespace {

namespace fs = std::filesystem;

using Inputs = bench_workspace::ExportInputs;
const Inputs& inputs() { return bench_workspace::export_inputs("report_bench"); }

void run(benchmark::State& state, std::vector<std::string> args) {
  args.insert(args.begin(), TARVELIN_CLI_BINARY);
  bench_support::time_quiet_runs(state, args);
}

std::vector<std::string> report_args(bool skip_uncertainty) {
  const Inputs& in = inputs();
  std::vector<std::string> args = {
      "report",     "-i", in.workspace, "--histfactory-xml", in.combination, "--out-dir", (in.dir / "out").string(),
      "--overwrite"};
  if (skip_uncertainty) args.push_back("--skip-uncertainty");
  return args;
}

void BM_FitFloor(benchmark::State& state) {
  run(state, {"fit", "-i", inputs().workspace, "-o", (inputs().dir / "fit.json").string()});
}
void BM_ReportSkipUncertainty(benchmark::State& state) { run(state, report_args(true)); }
void BM_VizRankingFloor(benchmark::State& state) {
  run(state, {"viz", "ranking", "-i", inputs().workspace, "-o", (inputs().dir / "ranking.json").string()});
}
void BM_ReportWithUncertainty(benchmark::State& state) { run(state, report_args(false)); }

BENCHMARK(BM_FitFloor)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReportSkipUncertainty)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_VizRankingFloor)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReportWithUncertainty)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
