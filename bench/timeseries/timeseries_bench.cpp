// Benchmarks of the time-series models.
//
//   BM_KalmanFilter/n        kalman_filter over T = 100,000 steps of a model
//                            with n states and one observed series (n = 1: a
//                            local level; n = 8: a local level with a dummy
//                            seasonal of period 8), every list kept. The same
//                            models and sizes are timed with statsmodels by
//                            tools/reference/timeseries/filter_timing.py.
//   BM_KalmanLogLikelihood/n the same pass keeping only the log-likelihood.
//   BM_SvObjective/T         one value of the stochastic-volatility
//                            objective (model, centred series, filter) on T
//                            returns, to set against BM_SvBareFilter/T, one
//                            kalman_filter pass over the same T steps.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "timeseries/kalman_filter.hpp"
#include "timeseries/simulate.hpp"
#include "timeseries/stochastic_volatility.hpp"

namespace {

namespace ts = qx::timeseries;

constexpr std::uint64_t kSteps = 100000;

ts::KalmanModel model_with_states(std::int64_t n) {
  if (n == 1) return *ts::KalmanModel::local_level(0.3, 1.2, 0.0, 1.0);
  return *ts::KalmanModel::local_level_seasonal(static_cast<std::uint64_t>(n), 0.1, 0.05, 0.5, 2.0, 1.0, 3.0);
}

ts::ObservationRows observations(const ts::KalmanModel& model, std::uint64_t steps) {
  auto sim = ts::kalman_simulate(model, steps, 20240611);
  ts::ObservationRows rows;
  for (std::size_t t = 0; t < sim->ys.size(); ++t) rows.push_back(sim->ys[t]);
  return rows;
}

void BM_KalmanFilter(benchmark::State& state) {
  const auto model = model_with_states(state.range(0));
  const auto ys = observations(model, kSteps);
  for (auto _ : state) {
    auto r = ts::kalman_filter(model, ys);
    benchmark::DoNotOptimize(r->log_likelihood);
  }
  state.counters["ns_per_step"] = benchmark::Counter(
      static_cast<double>(kSteps), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_KalmanFilter)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond);

void BM_KalmanLogLikelihood(benchmark::State& state) {
  const auto model = model_with_states(state.range(0));
  const auto ys = observations(model, kSteps);
  for (auto _ : state) benchmark::DoNotOptimize(*ts::kalman_log_likelihood(model, ys));
}
BENCHMARK(BM_KalmanLogLikelihood)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond);

std::vector<double> sv_series(std::int64_t n) {
  auto sim = ts::kalman_simulate(*ts::KalmanModel::ar1(0.95, 0.0625, 1.0, 0.0, 0.64), static_cast<std::uint64_t>(n), 7);
  std::vector<double> x;
  for (std::size_t t = 0; t < sim->ys.size(); ++t)
    x.push_back(std::log(sim->ys[t][0] * sim->ys[t][0] + 1e-12) + ts::kLogChi2Shift);
  return x;
}

void BM_SvObjective(benchmark::State& state) {
  ts::SvLogChi2Objective objective(sv_series(state.range(0)), 1e-12);
  const std::vector<double> params{-1.0, 0.95, 0.25};
  for (auto _ : state) benchmark::DoNotOptimize(*objective.value(params));
}
BENCHMARK(BM_SvObjective)->Arg(2000)->Arg(100000)->Unit(benchmark::kMicrosecond);

void BM_SvBareFilter(benchmark::State& state) {
  const auto x = sv_series(state.range(0));
  const auto model = *ts::KalmanModel::ar1(0.95, 0.0625, ts::kLogChi2Variance, 0.0, 0.0625 / (1 - 0.95 * 0.95));
  ts::ObservationRows ys;
  for (double v : x) {
    const double c = v + 1.0;
    ys.push_back(std::span<const double>(&c, 1));
  }
  for (auto _ : state) {
    auto r = ts::kalman_filter(model, ys);
    benchmark::DoNotOptimize(r->log_likelihood);
  }
}
BENCHMARK(BM_SvBareFilter)->Arg(2000)->Arg(100000)->Unit(benchmark::kMicrosecond);

}  // namespace
