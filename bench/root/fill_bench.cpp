// Histogram filling with a selection and a weight expression over synthetic
// columns: events per second with the column-wise evaluator (portable and AVX
// kernels) against row-by-row interpretation.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "root/expr/kernels.hpp"
#include "root/fill/histogram_fill.hpp"

namespace {

using qx::root::expr::CompiledExpr;
using qx::root::expr::KernelBuild;
using qx::root::fill::ColumnMap;
using qx::root::fill::EvalMode;
using qx::root::fill::HistogramFillSpec;
using qx::root::fill::MapColumnSource;

// The fixed seed gives every evaluator the same rows for a given n, so their timings can be
// compared.
ColumnMap make_columns(std::size_t n) {
  std::mt19937_64 rng(42);
  std::normal_distribution<double> gauss(0.0, 30.0);
  std::uniform_real_distribution<double> eta(-4.0, 4.0);
  std::poisson_distribution<int> njet(2.5);
  std::uniform_real_distribution<double> w(0.5, 1.5);
  ColumnMap cols;
  for (const char* name : {"px", "py", "eta", "njet", "w"}) cols[name].reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    cols["px"].push_back(gauss(rng));
    cols["py"].push_back(gauss(rng));
    cols["eta"].push_back(eta(rng));
    cols["njet"].push_back(njet(rng));
    cols["w"].push_back(w(rng));
  }
  return cols;
}

CompiledExpr must(const char* text) { return *CompiledExpr::compile(text); }

std::vector<HistogramFillSpec> make_specs() {
  HistogramFillSpec s;
  s.name = "pt";
  s.variable = must("sqrt(px*px + py*py)");
  // 51 edges from 0 to 200 make 50 bins of width 4.
  for (int i = 0; i <= 50; ++i) s.bin_edges.push_back(i * 4.0);
  // The cut repeats the filled variable, so the five bins below 20 stay empty. A row with px 30,
  // py 40, eta 1 and njet 4 passes and lands at 50, in the bin from 48 to 52.
  s.selection = must("njet >= 2 && abs(eta) < 2.5 && sqrt(px*px + py*py) > 20");
  // For that row with w = 1 the weight is 1.1 * min(1, 0.7) = 0.77. The min would reach 1 only at
  // abs(eta) = 2.5, which the selection excludes.
  s.weight = must("w * (njet > 3 ? 1.1 : 0.9) * min(1, 0.5 + abs(eta) / 5)");
  return {s};
}

void run(benchmark::State& state, EvalMode mode, KernelBuild build) {
  const std::size_t n = static_cast<std::size_t>(state.range(0));
  const ColumnMap cols = make_columns(n);
  const auto specs = make_specs();
  const MapColumnSource source(&cols);
  // The kernel choice outlives this call, so it is set before the loop and put back to Auto
  // afterwards; otherwise the next benchmark could inherit it.
  qx::root::expr::set_kernel_build(build);
  for (auto _ : state) {
    auto result = qx::root::fill::fill_histograms_from(specs, source, mode);
    benchmark::DoNotOptimize(result);
  }
  qx::root::expr::set_kernel_build(KernelBuild::Auto);
  // Counting n items per iteration makes the library report events per second.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(n));
  state.SetLabel("events");
}

// The first two runs differ only in the kernel build, the third in the evaluation mode.
void BM_FillVectorisedAvx(benchmark::State& state) { run(state, EvalMode::Auto, KernelBuild::Avx); }
void BM_FillVectorisedPortable(benchmark::State& state) { run(state, EvalMode::Auto, KernelBuild::Portable); }
void BM_FillRowByRow(benchmark::State& state) { run(state, EvalMode::RowWise, KernelBuild::Auto); }

BENCHMARK(BM_FillVectorisedAvx)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FillVectorisedPortable)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FillRowByRow)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

}  // namespace
