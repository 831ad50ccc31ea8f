// The run bundle writer on a report directory against `cp -r` plus
// `sha256sum` of the same tree, the floor: goal within 1.5x. The report
// directory is generated at the size of a rendered report: 12 JSON
// artifacts of 1 MiB, the two tables, a 4 MiB PDF and 40 plots as SVG and
// PNG of 256 KiB each (about 36 MiB in 95 files). Each iteration writes a
// fresh bundle (the writer) or a fresh copy (the floor) and removes it.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include <benchmark/benchmark.h>

#include "cli/support/run_bundle/run_bundle.hpp"
#include "config/analysis_spec.hpp"

namespace {

namespace fs = std::filesystem;

struct Tree {
  fs::path dir;
  fs::path spec;
  qx::pipeline::AnalysisPlan plan;
  ~Tree() {
    std::error_code ec;
    if (!dir.empty()) fs::remove_all(dir, ec);
  }
};

void write_bytes(const fs::path& path, std::size_t size, std::mt19937_64& rng) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i + 8 <= size; i += 8) {
    const std::uint64_t v = rng();
    std::memcpy(bytes.data() + i, &v, 8);
  }
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

const Tree& tree() {
  static const Tree t = [] {
    Tree t;
    t.dir = fs::temp_directory_path() / ("tarvelin_bundle_bench_" + std::to_string(::getpid()));
    std::mt19937_64 rng(7);
    const fs::path report = t.dir / "report";
    for (int i = 0; i < 12; ++i) write_bytes(report / ("artifact_" + std::to_string(i) + ".json"), 1 << 20, rng);
    write_bytes(report / "yields.csv", 64 << 10, rng);
    write_bytes(report / "yields.tex", 64 << 10, rng);
    write_bytes(report / "report.pdf", 4 << 20, rng);
    for (int i = 0; i < 40; ++i) {
      write_bytes(report / "svg" / ("plot_" + std::to_string(i) + ".svg"), 256 << 10, rng);
      write_bytes(report / "png" / ("plot_" + std::to_string(i) + ".png"), 256 << 10, rng);
    }
    t.spec = t.dir / "analysis.yaml";
    std::ofstream(t.spec) << "schema_version: trex_analysis_spec_v0\n";
    t.plan.workspace_json = t.dir / "workspace.json";
    std::ofstream(t.plan.workspace_json) << "{}";
    t.plan.input = qx::pipeline::WorkspaceJsonInput{};
    qx::pipeline::ReportPlan rp;
    rp.out_dir = report;
    rp.histfactory_xml = t.dir / "none.xml";
    t.plan.report = rp;
    return t;
  }();
  return t;
}

void BM_RunBundleWriter(benchmark::State& state) {
  const Tree& t = tree();
  qx::config::AnalysisSpecV0 spec;
  spec.schema_version = "trex_analysis_spec_v0";
  spec.inputs.mode = "workspace_json";
  const fs::path bundle = t.dir / "bundle";
  for (auto _ : state) {
    if (!qx::cli::support::write_run_bundle_spec(bundle, t.spec, spec, t.plan)) {
      state.SkipWithError("bundle writer failed");
      break;
    }
    state.PauseTiming();
    std::uintmax_t bytes = 0;
    std::size_t files = 0;
    for (const auto& e : fs::recursive_directory_iterator(bundle)) {
      if (e.is_regular_file()) bytes += e.file_size(), ++files;
    }
    state.counters["files"] = static_cast<double>(files);
    state.counters["MiB"] = static_cast<double>(bytes) / (1 << 20);
    fs::remove_all(bundle);
    state.ResumeTiming();
  }
}

void BM_CopyAndSha256sum(benchmark::State& state) {
  const Tree& t = tree();
  const std::string copy = (t.dir / "copy").string();
  const std::string command = "cp -r '" + (t.dir / "report").string() + "' '" + copy + "' && cd '" + copy +
                              "' && find . -type f -print0 | xargs -0 sha256sum > /dev/null";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("cp or sha256sum failed");
      break;
    }
    state.PauseTiming();
    fs::remove_all(copy);
    state.ResumeTiming();
  }
}

BENCHMARK(BM_RunBundleWriter)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CopyAndSha256sum)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
