// Benchmarks of the measurement-combination engine on a 15-measurement,
// 20-source fixture shaped like the top-quark mass combinations
// (tests/combination/fixtures.hpp; synthetic, not the published
// inputs): the covariance-weighted estimate (the floor), the analytic
// perturbative solver against the numerical-paper and numerical fits, and
// toy-calibration throughput. Run once per worker count, e.g.
//
//   TARVELIN_BENCH_THREADS=1 build/bench/combination/combination_bench
//   TARVELIN_BENCH_THREADS=4 build/bench/combination/combination_bench
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "combination/calibration.hpp"
#include "combination/combine.hpp"
#include "combination/fixtures.hpp"
#include "core/parallel.hpp"

namespace {

using namespace qx::combination;

void run_solver(benchmark::State& state, double eps, CombinationSolver solver, std::size_t n_uncertain = 6) {
  const MeasurementCombinationSpec spec = testing::top_mass_like_spec(eps, n_uncertain);
  for (auto _ : state) {
    auto r = combine_measurements(spec, 0.68, solver);
    if (!r) {
      state.SkipWithError(r.error().to_string().c_str());
      break;
    }
    benchmark::DoNotOptimize(r->mu_hat);
  }
}

void BM_CovarianceEstimate(benchmark::State& state) { run_solver(state, 0.0, CombinationSolver::Auto); }
void BM_AnalyticPerturbative(benchmark::State& state) {
  run_solver(state, 0.2, CombinationSolver::AnalyticPerturbative);
}
void BM_NumericalPaper(benchmark::State& state) { run_solver(state, 0.2, CombinationSolver::NumericalPaper); }
void BM_Numerical(benchmark::State& state) { run_solver(state, 0.2, CombinationSolver::Numerical); }
// Every one of the 20 sources uncertain: n m = 300 takes the measurement-space
// solves of the perturbative profile, the paper fit has 321 parameters.
void BM_AnalyticPerturbativeAllUncertain(benchmark::State& state) {
  run_solver(state, 0.2, CombinationSolver::AnalyticPerturbative, 20);
}
void BM_NumericalPaperAllUncertain(benchmark::State& state) {
  run_solver(state, 0.2, CombinationSolver::NumericalPaper, 20);
}

// Toys per second of a calibration run (the reference and generation fits
// included once per run of 256 toys).
void BM_ToyCalibration(benchmark::State& state, CombinationSolver solver) {
  const MeasurementCombinationSpec spec = testing::top_mass_like_spec(0.2, 6);
  constexpr std::uint64_t kToys = 256;
  std::uint64_t seed = 1;
  for (auto _ : state) {
    auto r = calibrate_combination(spec, 0.68, solver, kToys, seed);
    seed += 1000003;
    if (!r) {
      state.SkipWithError(r.error().to_string().c_str());
      break;
    }
    benchmark::DoNotOptimize(r->summary.mean_q);
  }
  state.counters["toys_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations() * kToys), benchmark::Counter::kIsRate);
  state.counters["threads"] = qx::core::pool_size();
}

BENCHMARK(BM_CovarianceEstimate)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AnalyticPerturbative)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NumericalPaper)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Numerical)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AnalyticPerturbativeAllUncertain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NumericalPaperAllUncertain)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ToyCalibration, auto, CombinationSolver::Auto) -> Unit(benchmark::kMillisecond) -> UseRealTime();
BENCHMARK_CAPTURE(BM_ToyCalibration, numerical_paper, CombinationSolver::NumericalPaper)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (const char* t = std::getenv("TARVELIN_BENCH_THREADS")) {
    qx::core::configure_thread_pool(static_cast<unsigned>(std::atoi(t)), false);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
