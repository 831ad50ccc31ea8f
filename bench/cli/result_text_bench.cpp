// The two large result documents of the binned road written in process, for
// models of 161 and 333 parameters: the report's "fit.json" (an n x n
// covariance) straight to text with the typed writer, and the correlation
// artifact (n x n correlations and covariances) as a value tree printed
// afterwards against straight to text (the form the commands use). Both
// forms give the same bytes. BM_FitDocumentFile: the `fit` document of n
// parameters (a covariance row by row, one number a line) written whole to
// a file as `fit` writes it, in pieces through the temporary file and the
// rename (file in TMPDIR, else /tmp), for n up to the 6,059 of the scale
// reference (985 MB): its bytes per second beside the disk's;
// BM_FitDocumentPieces: the same text made and dropped (no file), the part
// of that time that is not the disk's. All run at one
// thread; TARVELIN_BENCH_THREADS sets another count (with more than one, a
// covariance of 256 parameters or more is formatted on the pool).
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "cli/commands/binned.hpp"
#include "cli/commands/report.hpp"
#include "cli/documents/binned_fit.hpp"
#include "core/files.hpp"
#include "core/json/writer.hpp"
#include "core/parallel.hpp"
#include "viz/records/corr_record.hpp"

namespace {

const bool kPool = [] {
  const char* t = std::getenv("TARVELIN_BENCH_THREADS");
  qx::core::configure_thread_pool(t ? static_cast<unsigned>(std::atoi(t)) : 1u, false);
  return true;
}();

using qx::inference::FitResult;
using qx::model::HistFactoryModel;

// Values with the full 17 significant digits, as a fit gives them.
double value_at(std::size_t i, std::size_t j) {
  return std::sin(0.37 * static_cast<double>(i) + 1.1 * static_cast<double>(j)) / (1.0 + static_cast<double>(i + j));
}

HistFactoryModel model_of(std::size_t n) {
  std::vector<qx::model::ModelParameter> params(n);
  for (std::size_t i = 0; i < n; ++i) params[i].name = "alpha_syst_" + std::to_string(i);
  return HistFactoryModel(0, std::move(params), {});
}

FitResult fit_of(std::size_t n) {
  FitResult fit;
  std::vector<double> cov(n * n);
  for (std::size_t i = 0; i < n; ++i) {
    fit.parameters.push_back(value_at(i, 0));
    fit.uncertainties.push_back(std::abs(value_at(i, 1)));
    for (std::size_t j = 0; j < n; ++j) cov[i * n + j] = value_at(std::min(i, j), std::max(i, j));
  }
  fit.covariance = std::move(cov);
  fit.nll = 123.456789012345;
  fit.converged = true;
  return fit;
}

qx::viz::CorrArtifact corr_of(std::size_t n) {
  qx::viz::CorrArtifact a;
  a.schema_version = qx::viz::kCorrSchema;
  a.meta.tool = "tarvelin";
  a.meta.tool_version = "0";
  a.meta.created_unix_ms = 1700000000000;
  std::vector<std::vector<double>> rows(n, std::vector<double>(n));
  for (std::size_t i = 0; i < n; ++i) {
    a.parameter_names.push_back("alpha_syst_" + std::to_string(i));
    for (std::size_t j = 0; j < n; ++j) rows[i][j] = value_at(std::min(i, j), std::max(i, j));
  }
  a.corr = rows;
  a.covariance = std::move(rows);
  return a;
}

void BM_ReportFitText(benchmark::State& state) {
  const std::size_t n = static_cast<std::size_t>(state.range(0));
  const HistFactoryModel model = model_of(n);
  const FitResult fit = fit_of(n);
  for (auto _ : state) benchmark::DoNotOptimize(qx::cli::commands::report_fit_text(model, fit));
}

void BM_CorrValueTree(benchmark::State& state) {
  const auto artifact = corr_of(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(qx::core::json::json_to_string_pretty(*artifact.to_value()));
}

void BM_CorrText(benchmark::State& state) {
  const auto artifact = corr_of(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(*artifact.to_json_text(false));
}

void BM_FitDocumentFile(benchmark::State& state) {
  const std::size_t n = static_cast<std::size_t>(state.range(0));
  const HistFactoryModel model = model_of(n);
  const FitResult fit = fit_of(n);
  const char* dir = std::getenv("TMPDIR");
  const std::filesystem::path path = std::filesystem::path(dir ? dir : "/tmp") / "tarvelin_fit_document_bench.json";
  const std::vector<std::string> none;
  std::uintmax_t bytes = 0;
  for (auto _ : state) {
    auto ok = qx::core::write_file_atomic_pieces(path, qx::cli::documents::fit_result_pieces(model, fit, none, none));
    if (!ok) {
      state.SkipWithError(ok.error().to_string().c_str());
      return;
    }
    bytes = std::filesystem::file_size(path);
  }
  std::filesystem::remove(path);
  state.counters["MB"] = static_cast<double>(bytes) / 1e6;
  state.counters["MB_per_s"] =
      benchmark::Counter(static_cast<double>(bytes) / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

// The same document's pieces made and dropped: the text alone, without the
// file and the disk.
void BM_FitDocumentPieces(benchmark::State& state) {
  const std::size_t n = static_cast<std::size_t>(state.range(0));
  const HistFactoryModel model = model_of(n);
  const FitResult fit = fit_of(n);
  const std::vector<std::string> none;
  std::uintmax_t bytes = 0;
  for (auto _ : state) {
    bytes = 0;
    const bool ok = qx::cli::documents::fit_result_pieces(model, fit, none, none)([&](std::string_view piece) {
      bytes += piece.size();
      return true;
    });
    benchmark::DoNotOptimize(ok);
  }
  state.counters["MB"] = static_cast<double>(bytes) / 1e6;
  state.counters["MB_per_s"] =
      benchmark::Counter(static_cast<double>(bytes) / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK(BM_ReportFitText)->Arg(161)->Arg(333)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FitDocumentFile)->Arg(2000)->Arg(6059)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_FitDocumentPieces)->Arg(6059)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_CorrValueTree)->Arg(161)->Arg(333)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CorrText)->Arg(161)->Arg(333)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
