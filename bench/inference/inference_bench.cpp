// Benchmarks of the inference engine on a realistic binned model: 10 channels
// of 20 bins with 6 samples each and every modifier kind (normfactor, lumi,
// normsys, histosys, staterror, shapesys, shapefactor), about 300 parameters.
//
//   BM_FitEndToEnd     mle_fit: wall time, iterations, evaluations and the
//                      share of the time spent in the Hessian
//   BM_Ranking         rank_nuisance_impacts over every nuisance parameter
//   BM_ToyThroughput   hypotest_toys, toys per second
//
// The pool is sized once per process: run the program once per worker count,
// e.g. TARVELIN_BENCH_THREADS=1, 2 and the machine's count.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "bench_model.hpp"
#include "core/parallel.hpp"
#include "inference/histfactory.hpp"

namespace {

using qx::inference::HistFactoryModel;
using qx::inference::OptimizerConfig;

const HistFactoryModel& realistic_model() {
  static const HistFactoryModel model = qx::inference::bench::realistic_model();
  return model;
}

void BM_FitEndToEnd(benchmark::State& state) {
  const HistFactoryModel& model = realistic_model();
  double hessian_seconds = 0.0, total_seconds = 0.0;
  std::uint64_t iters = 0, fev = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    auto fit = qx::inference::mle_fit(OptimizerConfig{}, model);
    const auto t1 = std::chrono::steady_clock::now();
    if (!fit) {
      state.SkipWithError(fit.error().to_string().c_str());
      return;
    }
    const auto h0 = std::chrono::steady_clock::now();
    auto h = qx::inference::numerical_hessian(model, fit->parameters);
    const auto h1 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(h);
    hessian_seconds += std::chrono::duration<double>(h1 - h0).count();
    total_seconds += std::chrono::duration<double>(t1 - t0).count();
    iters = fit->n_iter;
    fev = fit->n_fev;
  }
  state.counters["params"] = static_cast<double>(model.dim());
  state.counters["n_iter"] = static_cast<double>(iters);
  state.counters["n_fev"] = static_cast<double>(fev);
  state.counters["hessian_share"] = total_seconds > 0 ? hessian_seconds / total_seconds : 0.0;
}
BENCHMARK(BM_FitEndToEnd)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Ranking(benchmark::State& state) {
  const HistFactoryModel& model = realistic_model();
  std::size_t ranked = 0;
  for (auto _ : state) {
    auto r = qx::inference::rank_nuisance_impacts(OptimizerConfig{}, model);
    if (!r) {
      state.SkipWithError(r.error().to_string().c_str());
      return;
    }
    ranked = r->size();
  }
  state.counters["workers"] = qx::core::pool_size();
  state.counters["refits_per_s"] =
      benchmark::Counter(static_cast<double>(2 * ranked), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_Ranking)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_ToyThroughput(benchmark::State& state) {
  const HistFactoryModel& model = realistic_model();
  const auto n_toys = static_cast<std::uint64_t>(state.range(0));
  for (auto _ : state) {
    auto r = qx::inference::hypotest_toys(OptimizerConfig{}, model, 1.0, n_toys, 7, false);
    if (!r) {
      state.SkipWithError(r.error().to_string().c_str());
      return;
    }
    benchmark::DoNotOptimize(r->cls);
  }
  state.counters["workers"] = qx::core::pool_size();
  state.counters["toys_per_s"] =
      benchmark::Counter(static_cast<double>(2 * n_toys), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ToyThroughput)->Arg(64)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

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
