// Cost of the extended unbinned likelihood at realistic size.
//
// - NLL and gradient of a Gaussian-plus-exponential channel of 1e6 events:
//   through the fused kernel, through the generic path (density calls and a
//   log-sum-exp per event), and a floor loop of one exp and one log per
//   event over the same column (the yardstick: the fused kernel within 2x of
//   the floor, and at least 3x faster than the generic path).
// - The same NLL at 1e7 events for the scaling over workers.
//
// The pool is sized once per process from TARVELIN_BENCH_THREADS (default
// 1); run the program once per worker count:
//   for t in 1 2 4 8; do
//     TARVELIN_BENCH_THREADS=$t build/bench/unbinned/unbinned_nll_bench --benchmark_filter=Scaling
//   done
// Counter "per_event" is seconds per event.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

#include "core/parallel.hpp"
#include "core/rng/chacha.hpp"
#include "unbinned/model.hpp"
#include "unbinned/pdf/exponential.hpp"
#include "unbinned/pdf/gaussian.hpp"

namespace {

using namespace qx::unbinned;

const bool kPool = [] {
  const char* t = std::getenv("TARVELIN_BENCH_THREADS");
  qx::core::configure_thread_pool(t ? static_cast<unsigned>(std::atoi(t)) : 1u, false);
  return true;
}();

// A channel of n events drawn from the model itself.
UnbinnedModel channel_model(std::uint64_t n) {
  std::vector<UnbinnedParameter> params = {{"mu", 125.0, {110.0, 140.0}, {}},
                                           {"sigma", 2.5, {0.5, 10.0}, {}},
                                           {"lambda", -0.03, {-0.2, 0.0}, {}},
                                           {"nu_sig", 0.15 * n, {0.0, 10.0 * n}, {}},
                                           {"nu_bkg", 0.85 * n, {0.0, 10.0 * n}, {}}};
  UnbinnedChannel ch;
  ch.name = "sr";
  ch.processes = {{"sig", std::make_shared<pdf::GaussianPdf>("mass"), {0, 1}, YieldExpr::parameter(3)},
                  {"bkg", std::make_shared<pdf::ExponentialPdf>("mass"), {2}, YieldExpr::parameter(4)}};
  ch.data = std::make_shared<const EventStore>(
      *EventStore::create({ObservableSpec::make("mass", 100.0, 160.0)}, {{"mass", {}}}, std::nullopt));
  auto shell = *UnbinnedModel::create(params, {ch}, 3);
  auto toy = *shell.generate_toy(shell.parameter_init(), 42);
  return toy;
}

const UnbinnedModel& model(std::uint64_t n) {
  static const UnbinnedModel small = channel_model(1000000);
  static const UnbinnedModel large = channel_model(10000000);
  return n > 1000000 ? large : small;
}

const std::vector<double> kPoint = {125.3, 2.4, -0.028, 0.16e6, 0.84e6};

void per_event(benchmark::State& state, double n) {
  state.counters["per_event"] = benchmark::Counter(n * static_cast<double>(state.iterations()),
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_NllFused(benchmark::State& state) {
  const UnbinnedModel& m = model(1000000);
  const bool grad = state.range(0) != 0;
  for (auto _ : state) benchmark::DoNotOptimize(m.nll_and_grad(kPoint, grad, true));
  per_event(state, static_cast<double>(m.channels()[0].data->n_events()));
}
BENCHMARK(BM_NllFused)->Arg(0)->Arg(1)->ArgNames({"grad"})->Unit(benchmark::kMillisecond);

void BM_NllGeneric(benchmark::State& state) {
  const UnbinnedModel& m = model(1000000);
  const bool grad = state.range(0) != 0;
  for (auto _ : state) benchmark::DoNotOptimize(m.nll_and_grad(kPoint, grad, false));
  per_event(state, static_cast<double>(m.channels()[0].data->n_events()));
}
BENCHMARK(BM_NllGeneric)->Arg(0)->Arg(1)->ArgNames({"grad"})->Unit(benchmark::kMillisecond);

// One exp and one log per event: the arithmetic floor of any evaluation of
// a two-process mixture.
void BM_FloorExpLog(benchmark::State& state) {
  const auto x = *model(1000000).channels()[0].data->column("mass");
  for (auto _ : state) {
    double s = 0.0;
    for (double v : x) s += std::log(1.0 + std::exp(-0.03 * v));
    benchmark::DoNotOptimize(s);
  }
  per_event(state, static_cast<double>(x.size()));
}
BENCHMARK(BM_FloorExpLog)->Unit(benchmark::kMillisecond);

void BM_ScalingFused(benchmark::State& state) {
  const UnbinnedModel& m = model(10000000);
  const std::vector<double> p = {125.3, 2.4, -0.028, 1.6e6, 8.4e6};
  const bool grad = state.range(0) != 0;
  for (auto _ : state) benchmark::DoNotOptimize(m.nll_and_grad(p, grad, true));
  state.counters["workers"] = qx::core::pool_size();
  per_event(state, static_cast<double>(m.channels()[0].data->n_events()));
}
BENCHMARK(BM_ScalingFused)->Arg(0)->Arg(1)->ArgNames({"grad"})->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ScalingGeneric(benchmark::State& state) {
  const UnbinnedModel& m = model(10000000);
  const std::vector<double> p = {125.3, 2.4, -0.028, 1.6e6, 8.4e6};
  for (auto _ : state) benchmark::DoNotOptimize(m.nll_and_grad(p, true, false));
  state.counters["workers"] = qx::core::pool_size();
  per_event(state, static_cast<double>(m.channels()[0].data->n_events()));
}
BENCHMARK(BM_ScalingGeneric)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
