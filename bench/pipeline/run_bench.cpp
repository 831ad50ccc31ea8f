// Whole-process time of `run` on an analysis specification (HistFactory
// import, fit, report with skip_uncertainty) against the same three steps as
// separate commands (`import histfactory`, `fit`, `report --fit`), the floor:
// goal within 1.1x. The export is generated: 6 channels x 15 bins with data
// and 5 samples each, the signal scaled by mu. Each iteration starts the
// programs afresh and waits for them; outputs are overwritten in place.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "cli/bench_workspace.hpp"
#include "translate/trex/hist_fixture.hpp"
#include "workspace_tools/run_process.hpp"

namespace {

namespace fs = std::filesystem;
using qx::translate::trex::testing::ExportChannel;
using qx::translate::trex::testing::ExportSample;

// Owns the generated directory and the two paths into it that the commands need. The instance
// behind inputs() is a function static, so its destructor clears the directory at normal program
// exit.
struct Inputs {
  fs::path dir;
  fs::path spec;
  fs::path combination;
  ~Inputs() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing, which would terminate the
    // program inside a destructor. An empty dir means nothing was created.
    if (!dir.empty()) fs::remove_all(dir, ec);
  }
};

// The lambda runs on the first call only, and both benchmarks then share its files. They call this
// before measure(), so generating the export is never timed.
const Inputs& inputs() {
  static const Inputs in = [] {
    Inputs i;
    // The process id keeps benchmark processes running at the same time in separate directories.
    i.dir = fs::temp_directory_path() / ("tarvelin_run_bench_" + std::to_string(::getpid()));
    fs::create_directories(i.dir);
    const nlohmann::json ws = bench_workspace::make_workspace();
    std::vector<std::pair<std::string, std::vector<double>>> histograms;
    std::vector<ExportChannel> channels;
    for (std::size_t c = 0; c < ws["channels"].size(); ++c) {
      const nlohmann::json& channel = ws["channels"][c];
      const std::string name = channel["name"];
      // Observations are matched to channels by index, so both arrays must list the channels in
      // the same order.
      histograms.emplace_back("data_" + name, ws["observations"][c]["data"].get<std::vector<double>>());
      ExportChannel ec{name, i.dir / "hists.root", "", "data_" + name, {}};
      for (const nlohmann::json& s : channel["samples"]) {
        // All channels share one hists.root, so the channel name is appended to tell apart samples
        // that recur in several channels.
        const std::string hist = std::string(s["name"]) + "_" + name;
        histograms.emplace_back(hist, s["data"].get<std::vector<double>>());
        ec.samples.push_back(ExportSample{s["name"], "", hist, s["name"] == "signal"});
      }
      channels.push_back(ec);
    }
    qx::translate::trex::testing::write_histograms(i.dir / "hists.root", histograms);
    i.combination = qx::translate::trex::testing::write_export(i.dir / "export", channels);
    i.spec = i.dir / "analysis.yaml";
    // The export_dir and the thread, covariance and uncertainty settings must stay in step with
    // write_export above and the flags in BM_SeparateCommands, or the two timings cover different
    // work. The temporary stream closes at the end of the statement, so the file is complete
    // before a child reads it.
    std::ofstream(i.spec) << "schema_version: trex_analysis_spec_v0\n"
                             "analysis: {name: bench, description: generated export}\n"
                             "inputs:\n  mode: histfactory_xml\n"
                             "  histfactory: {export_dir: export, measurement: meas}\n"
                             "execution:\n  determinism: {threads: 1}\n"
                             "  import: {enabled: true, output_json: run/workspace.json}\n"
                             "  fit: {enabled: true, output_json: run/fit.json}\n"
                             "  profile_scan: {enabled: false, start: 0, stop: 1, points: 2, output_json: s.json}\n"
                             "  report: {enabled: true, out_dir: run/report, overwrite: true, include_covariance: "
                             "false, histfactory_xml: null, skip_uncertainty: true, uncertainty_grouping: prefix_1, "
                             "render: {enabled: false}, blind_regions: []}\n"
                             "gates: {baseline_compare: {enabled: false, baseline_dir: b, require_same_host: false, "
                             "max_slowdown: 1}}\n";
    return i;
  }();
  return in;
}

bool run_all(const std::vector<std::vector<std::string>>& commands) {
  // Each command is copied because the program path is inserted at its front, while the caller's
  // list is reused for every iteration.
  for (std::vector<std::string> args : commands) {
    args.insert(args.begin(), TARVELIN_CLI_BINARY);
    if (bench_support::run_quiet(args) != 0) return false;
  }
  return true;
}

void measure(benchmark::State& state, const std::vector<std::vector<std::string>>& commands) {
  // One untimed pass comes first, so a broken command is reported before timing and the timed
  // passes find their outputs already there to overwrite.
  if (!run_all(commands)) {
    state.SkipWithError("tarvelin failed");
    return;
  }
  for (auto _ : state) {
    if (!run_all(commands)) {
      // The library requires leaving the loop by hand after SkipWithError.
      state.SkipWithError("tarvelin failed");
      break;
    }
  }
}

void BM_RunSpecification(benchmark::State& state) { measure(state, {{"run", "--config", inputs().spec.string()}}); }

void BM_SeparateCommands(benchmark::State& state) {
  const Inputs& in = inputs();
  const std::string dir = (in.dir / "floor").string();
  fs::create_directories(dir);
  const std::string ws = dir + "/workspace.json";
  const std::string fit = dir + "/fit.json";
  // Order matters: import writes the workspace, fit reads it, and report reads both the workspace
  // and the fit.
  measure(state, {{"import", "histfactory", "--xml", in.combination.string(), "-o", ws},
                  {"fit", "-i", ws, "-o", fit},
                  {"report", "-i", ws, "--histfactory-xml", in.combination.string(), "--fit", fit, "--out-dir",
                   dir + "/report", "--overwrite", "--skip-uncertainty", "--deterministic", "--threads", "1"}});
}

// The work happens in child processes, so the wall clock is used rather than this process's own
// CPU time.
BENCHMARK(BM_RunSpecification)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SeparateCommands)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
