// `combine-measurements` on the 15-measurement, 20-source fixture shaped like
// the top-quark mass combinations (tests/combination/fixtures.hpp,
// 6 sources with error on error 0.2), numerical-paper solver:
// - EngineCall: combine_measurements alone on the specification as the
//   command parses it from its file (the floor);
// - HandlerInProcess: the handler as the dispatcher calls it: reading and
//   parsing the file, the engine call, writing the result and the metrics
//   document, each written whole and flushed to disk (temporary file and
//   rename). The counters give its cost on top of the floor, measured in the
//   same process: overhead_pct in wall time, cpu_overhead_pct in processor
//   time (the difference is waiting for the disk);
// - ReadSpec, WriteResult, WriteMetrics: the handler's own steps one by one
//   (the same calls it makes), so their sum can be set against the floor on
//   a machine too busy for the difference of two whole runs;
// - WholeProcess: the program started afresh per iteration with the same
//   options;
// - StartUpOnly: the program started with a command line that fails to
//   parse (no --input), which ends before any handler runs.
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "../workspace_tools/run_process.hpp"
#include "cli/commands/combination.hpp"
#include "cli/commands/combination_frame.hpp"
#include "cli/commands/combination_metrics.hpp"
#include "combination/combine.hpp"
#include "combination/fixtures.hpp"
#include "combination_studies/records/documents.hpp"
#include "core/parallel.hpp"

namespace {

namespace fs = std::filesystem;
namespace comb = qx::combination;

const comb::MeasurementCombinationSpec& spec() {
  static const comb::MeasurementCombinationSpec s = comb::testing::top_mass_like_spec(0.2, 6);
  return s;
}

// The fixture as the specification document the command reads.
fs::path spec_file() {
  static const fs::path path = [] {
    nlohmann::json measurements = nlohmann::json::array();
    for (const auto& m : spec().measurements) measurements.push_back({{"name", m.name}, {"value", m.value}});
    nlohmann::json systematics = nlohmann::json::array();
    for (const auto& s : spec().systematics) {
      systematics.push_back({{"name", s.name},
                             {"magnitudes", s.magnitudes},
                             {"corr", s.corr},
                             {"error_on_error", s.error_on_error},
                             {"aux_mean", s.aux_mean}});
    }
    const nlohmann::json doc = {{"schema_version", spec().schema_version},
                                {"poi", spec().poi},
                                {"measurements", measurements},
                                {"stat_covariance", spec().stat_covariance},
                                {"systematics", systematics}};
    const fs::path p = fs::temp_directory_path() / ("tarvelin_bench_top_mass_" + std::to_string(getpid()) + ".json");
    std::ofstream(p) << doc.dump(1);
    return p;
  }();
  return path;
}

// Per call, from EngineCall: wall and processor seconds.
double g_engine_seconds = 0.0;
double g_engine_cpu_seconds = 0.0;

double cpu_now() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
}

void BM_EngineCall(benchmark::State& state) {
  qx::core::configure_thread_pool(1, false);
  std::ifstream in(spec_file());
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto parsed = qx::combination_studies::records::measurement_combination_spec_from_json(text);
  if (!parsed) {
    state.SkipWithError(parsed.error().to_string().c_str());
    return;
  }
  double seconds = 0.0;
  const double cpu0 = cpu_now();
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    auto r = comb::combine_measurements(*parsed, 0.68, comb::CombinationSolver::NumericalPaper);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (!r) {
      state.SkipWithError(r.error().to_string().c_str());
      break;
    }
    benchmark::DoNotOptimize(r->mu_hat);
  }
  if (state.iterations() > 0) {
    g_engine_seconds = seconds / static_cast<double>(state.iterations());
    g_engine_cpu_seconds = (cpu_now() - cpu0) / static_cast<double>(state.iterations());
  }
}
BENCHMARK(BM_EngineCall)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_HandlerInProcess(benchmark::State& state) {
  qx::cli::args::CombineMeasurements options;
  options.input = spec_file();
  options.output = fs::temp_directory_path() / ("tarvelin_bench_result_" + std::to_string(getpid()) + ".json");
  options.json_metrics = fs::temp_directory_path() / ("tarvelin_bench_metrics_" + std::to_string(getpid()) + ".json");
  options.ci_level = 0.68;
  options.solver = qx::cli::CombinationSolver::NumericalPaper;
  options.threads = 1;
  double seconds = 0.0;
  const double cpu0 = cpu_now();
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    auto ok = qx::cli::commands::cmd_combine_measurements(options);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (!ok) {
      state.SkipWithError(ok.error().message().c_str());
      break;
    }
  }
  if (state.iterations() > 0 && g_engine_seconds > 0.0) {
    const double per_call = seconds / static_cast<double>(state.iterations());
    const double cpu_per_call = (cpu_now() - cpu0) / static_cast<double>(state.iterations());
    state.counters["overhead_pct"] = 100.0 * (per_call - g_engine_seconds) / g_engine_seconds;
    state.counters["cpu_overhead_pct"] = 100.0 * (cpu_per_call - g_engine_cpu_seconds) / g_engine_cpu_seconds;
  }
  fs::remove(*options.output);
  fs::remove(*options.json_metrics);
}
BENCHMARK(BM_HandlerInProcess)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReadSpec(benchmark::State& state) {
  for (auto _ : state) {
    auto spec = qx::cli::commands::combination::read_document(
        spec_file(), "measurement combination specification",
        qx::combination_studies::records::measurement_combination_spec_from_json);
    if (!spec) {
      state.SkipWithError(spec.error().message().c_str());
      break;
    }
    benchmark::DoNotOptimize(spec->measurements.data());
  }
}
BENCHMARK(BM_ReadSpec)->Unit(benchmark::kMillisecond)->UseRealTime();

const comb::MeasurementCombinationResult& result() {
  static const comb::MeasurementCombinationResult r =
      comb::combine_measurements(spec(), 0.68, comb::CombinationSolver::NumericalPaper).value();
  return r;
}

void BM_WriteResult(benchmark::State& state) {
  const fs::path out = fs::temp_directory_path() / ("tarvelin_bench_wr_" + std::to_string(getpid()) + ".json");
  for (auto _ : state) {
    auto ok = qx::cli::commands::combination::write_json_document(
        out, qx::combination_studies::records::to_value(result()));
    if (!ok) {
      state.SkipWithError(ok.error().message().c_str());
      break;
    }
  }
  fs::remove(out);
}
BENCHMARK(BM_WriteResult)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WriteMetrics(benchmark::State& state) {
  namespace cc = qx::cli::commands::combination;
  const std::optional<fs::path> out =
      fs::temp_directory_path() / ("tarvelin_bench_wm_" + std::to_string(getpid()) + ".json");
  for (auto _ : state) {
    const cc::Frame frame = cc::start_post_processing();
    auto ok = cc::finish_with_metrics(out, frame, "combine-measurements", [] {
      return cc::combine_metrics(spec(), cc::RunOptions{.ci_level = 0.68}, result());
    });
    if (!ok) {
      state.SkipWithError(ok.error().message().c_str());
      break;
    }
  }
  fs::remove(*out);
}
BENCHMARK(BM_WriteMetrics)->Unit(benchmark::kMillisecond)->UseRealTime();

int run_program(std::vector<std::string> args) {
  args.insert(args.begin(), TARVELIN_CLI_BINARY);
  return bench_support::run_quiet(std::move(args));
}

void BM_WholeProcess(benchmark::State& state) {
  const std::string out = (fs::temp_directory_path() / ("tarvelin_bench_wp_" + std::to_string(getpid()))).string();
  const std::vector<std::string> args = {"combine-measurements", "-i", spec_file().string(), "--solver",
                                         "numerical-paper",      "-o", out + ".json",        "--json-metrics",
                                         out + ".metrics.json"};
  for (auto _ : state) {
    if (run_program(args) != 0) {
      state.SkipWithError("tarvelin combine-measurements failed");
      break;
    }
  }
  fs::remove(out + ".json");
  fs::remove(out + ".metrics.json");
}
BENCHMARK(BM_WholeProcess)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StartUpOnly(benchmark::State& state) {
  for (auto _ : state) {
    if (run_program({"combine-measurements"}) != 2) {
      state.SkipWithError("expected a command-line error");
      break;
    }
  }
}
BENCHMARK(BM_StartUpOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
