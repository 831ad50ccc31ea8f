// validation-report on the largest workspace of the synthetic pyhf
// reference set (ws_22_10x20x6: 10 channels of 20 bins, 6 samples) against
// its floor, reading the workspace and building its model:
//
//   ModelFloor            read + parse + build the model (root interpolation)
//   ReportCompute         what the command computes in-process: read both
//                         files, digest them, summarise the master report,
//                         build the model and the report, print it
//   ReportInProcess       the same and the whole write of the file (temporary
//                         file, flush, rename)
//   ProcessFloor          `tarvelin version` as a child process (start-up)
//   GitChild              `git rev-parse HEAD`, the child the report runs in
//                         both modes to record the commit
//   ReportProcess         `tarvelin validation-report --deterministic` as a
//                         child process (start-up, git, everything)
//
// The goal: the report within 1.5x of its floor, in-process (ReportCompute
// and ReportInProcess against ModelFloor) and as a whole process
// (ReportProcess against ProcessFloor + ModelFloor; GitChild shows how much
// of the difference is the git child alone).
//
//   validation_report_bench --benchmark_min_time=1
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "core/files.hpp"
#include "core/json/value_reader.hpp"
#include "core/json/writer.hpp"
#include "core/sha256.hpp"
#include "regulatory/validation_report.hpp"
#include "translate/load/binned_model.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace reg = qx::regulatory;

const fs::path kWorkspace = fs::path(TARVELIN_REFERENCE_DIR) / "pyhf-synthetic" / "ws_22_10x20x6.json";
const fs::path kTide4 = fs::path(TARVELIN_SOURCE_DIR) / "tests/cli/fixtures/m15/tide4_master_report.json";
// On a memory file system when there is one: the durable write's flush
// costs whatever the disk costs, which is not the command's work.
const fs::path kOut = (fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path()) /
                      "tarvelin_validation_report_bench.json";

// The model as the command builds it (root interpolation).
qx::translate::LoadResult<qx::model::HistFactoryModel> load_model(std::string_view text) {
  qx::translate::BinnedModelSettings settings;
  std::tie(settings.normsys, settings.histosys) = qx::translate::pyhf_interp_codes(true);
  return qx::translate::load_binned_model(text, settings);
}

bool have_inputs(benchmark::State& state) {
  if (fs::exists(kWorkspace)) return true;
  state.SkipWithError(("reference workspace not found: " + kWorkspace.string()).c_str());
  return false;
}

void ModelFloor(benchmark::State& state) {
  if (!have_inputs(state)) return;
  for (auto _ : state) {
    auto text = qx::core::read_file_text(kWorkspace);
    auto model = load_model(*text);
    benchmark::DoNotOptimize(model);
  }
}

// Everything the command computes, and the whole write of the result when
// `write` is set.
void report_in_process(benchmark::State& state, bool write) {
  if (!have_inputs(state)) return;
  for (auto _ : state) {
    auto tide4 = qx::core::read_file_bytes(kTide4);
    auto master = qx::core::json::parse_value_bytes(*tide4);
    auto workspace = qx::core::read_file_text(kWorkspace);
    auto model = load_model(*workspace);
    reg::ValidationReportInputs in;
    in.master_report = &*master;
    in.master_report_sha256 = qx::core::sha256_hex(*tide4);
    in.workspace_bytes = workspace->size();
    in.workspace_sha256 = qx::core::sha256_hex(*workspace);
    in.model = &*model;
    in.deterministic = true;
    in.tool_version = "0.10.1";
    const std::string text = qx::core::json::json_to_string_pretty(reg::build_validation_report(in));
    if (write) {
      auto ok = qx::core::write_file_atomic(kOut, text);
      benchmark::DoNotOptimize(ok);
    }
    benchmark::DoNotOptimize(text);
  }
}

void ReportCompute(benchmark::State& state) { report_in_process(state, false); }
void ReportInProcess(benchmark::State& state) { report_in_process(state, true); }

void run(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t quiet;
  posix_spawn_file_actions_init(&quiet);
  posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, argv[0], &quiet, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&quiet);
  if (rc != 0) return;
  int status = 0;
  waitpid(pid, &status, 0);
}

void ProcessFloor(benchmark::State& state) {
  for (auto _ : state) run({TARVELIN_CLI_BINARY, "version"});
}

void GitChild(benchmark::State& state) {
  for (auto _ : state) run({"/usr/bin/git", "rev-parse", "HEAD"});
}

void ReportProcess(benchmark::State& state) {
  if (!have_inputs(state)) return;
  for (auto _ : state) {
    run({TARVELIN_CLI_BINARY, "validation-report", "--tide4", kTide4.string(), "--workspace", kWorkspace.string(),
         "--out", kOut.string(), "--deterministic"});
  }
}

BENCHMARK(ModelFloor)->Unit(benchmark::kMillisecond);
BENCHMARK(ReportCompute)->Unit(benchmark::kMillisecond);
BENCHMARK(ReportInProcess)->Unit(benchmark::kMillisecond);
BENCHMARK(ProcessFloor)->Unit(benchmark::kMillisecond);
BENCHMARK(GitChild)->Unit(benchmark::kMillisecond);
BENCHMARK(ReportProcess)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
