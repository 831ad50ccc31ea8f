// Benchmarks of the survival and fault-tree routines, run by hand:
//  - BM_CoxFit: Cox fit (Efron ties) of n = 100,000 subjects with p = 10
//    covariates. With TARVELIN_COX_BENCH_DATA naming the file written by
//    tools/cox_benchmark.py the data are the ones statsmodels' PHReg is timed
//    on there; otherwise a synthetic set of the same shape.
//  - BM_FaultTree: scenarios per second of a 12-component tree at 1 and 4
//    workers with chunks of 100,000 scenarios, without and with logit-normal
//    components;
//    BM_FaultTreeUniformFloor draws the same SplitMix64 uniforms and nothing
//    else (the floor of the engine's cost).
#include <benchmark/benchmark.h>

#include <oneapi/tbb/global_control.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <memory>

#include "core/parallel.hpp"
#include "core/rng/chacha.hpp"
#include "core/rng/uniform.hpp"
#include "core/rng/ziggurat.hpp"
#include "inference/mle.hpp"
#include "survival/cox_ph.hpp"
#include "survival/fault_tree_mc.hpp"

namespace qx::survival {
namespace {

struct CoxData {
  std::vector<double> times;
  std::vector<bool> events;
  std::vector<std::vector<double>> x;
};

// The file holds n, p (as doubles), then n times, n event flags and n*p
// covariates row by row, all little-endian doubles.
CoxData load_or_make(std::size_t n, std::size_t p) {
  CoxData d;
  if (const char* path = std::getenv("TARVELIN_COX_BENCH_DATA")) {
    std::ifstream in(path, std::ios::binary);
    double header[2];
    in.read(reinterpret_cast<char*>(header), sizeof header);
    n = static_cast<std::size_t>(header[0]);
    p = static_cast<std::size_t>(header[1]);
    std::vector<double> buf(n * (2 + p));
    in.read(reinterpret_cast<char*>(buf.data()), static_cast<std::streamsize>(buf.size() * sizeof(double)));
    d.times.assign(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(n));
    for (std::size_t i = 0; i < n; ++i) d.events.push_back(buf[n + i] != 0.0);
    for (std::size_t i = 0; i < n; ++i) {
      d.x.emplace_back(buf.begin() + static_cast<std::ptrdiff_t>(2 * n + i * p),
                       buf.begin() + static_cast<std::ptrdiff_t>(2 * n + (i + 1) * p));
    }
    return d;
  }
  core::rng::ChaCha12 rng(7);
  for (std::size_t i = 0; i < n; ++i) {
    std::vector<double> row(p);
    double eta = 0.0;
    for (std::size_t j = 0; j < p; ++j) {
      row[j] = core::rng::standard_normal(rng);
      eta += 0.1 * static_cast<double>(j % 3) * row[j];
    }
    d.times.push_back(std::round(core::rng::standard_exponential(rng) / std::exp(eta) * 100.0) + 1.0);
    d.events.push_back(core::rng::uniform01(rng) > 0.3);
    d.x.push_back(std::move(row));
  }
  return d;
}

void BM_CoxFit(benchmark::State& state) {
  static const CoxData data = load_or_make(100000, 10);
  for (auto _ : state) {
    auto model = survival::CoxPhModel::create(data.times, data.events, data.x, survival::CoxTies::Efron);
    auto fit = inference::mle_fit(inference::OptimizerConfig{}, *model);
    benchmark::DoNotOptimize(fit->parameters.data());
    state.counters["n_iter"] = static_cast<double>(fit->n_iter);
    state.counters["beta2"] = fit->parameters[1];
    state.counters["beta3"] = fit->parameters[2];
  }
}
BENCHMARK(BM_CoxFit)->Unit(benchmark::kMillisecond);

// Twelve components (Bernoulli, Weibull mission and, with `uncertain`,
// logit-normal ones, which add one normal draw per scenario) under four gates.
FaultTreeSpec bench_tree(bool uncertain) {
  FaultTreeSpec s;
  for (int j = 0; j < 12; ++j) {
    if (j % 3 == 0)
      s.components.push_back(Bernoulli{0.05});
    else if (j % 3 == 1)
      s.components.push_back(WeibullMission{1.5, 1000.0, 100.0});
    else if (uncertain)
      s.components.push_back(BernoulliUncertain{-3.0, 0.5});
    else
      s.components.push_back(Bernoulli{0.05});
    s.nodes.push_back(ComponentNode{static_cast<std::uint64_t>(j)});
  }
  s.nodes.push_back(GateNode{GateOr{}, {0, 1, 2, 3}});
  s.nodes.push_back(GateNode{GateAnd{}, {4, 5}});
  s.nodes.push_back(GateNode{GateVoting{2}, {6, 7, 8, 9, 10, 11}});
  s.nodes.push_back(GateNode{GateOr{}, {12, 13, 14}});
  s.top_event = 15;
  return s;
}

constexpr std::uint64_t kScenarios = 10000000;

void BM_FaultTree(benchmark::State& state) {
  const FaultTreeSpec spec = bench_tree(state.range(1) != 0);
  std::unique_ptr<tbb::global_control> limit;
  if (state.range(0) == 1) {
    limit = std::make_unique<tbb::global_control>(tbb::global_control::max_allowed_parallelism, 1);
  }
  for (auto _ : state) {
    auto r = fault_tree_monte_carlo(spec, kScenarios, 42, 100000);
    benchmark::DoNotOptimize(r->n_top_failures);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kScenarios));
}
BENCHMARK(BM_FaultTree)
    ->ArgNames({"threads", "uncertain"})
    ->Args({1, 0})
    ->Args({4, 0})
    ->Args({1, 1})
    ->Args({4, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The same uniforms as the engine per scenario (state, normal pair, one per
// component), summed so that nothing is optimised away; one thread.
void BM_FaultTreeUniformFloor(benchmark::State& state) {
  constexpr std::uint64_t kGolden = 0x9e3779b97f4a7c15ull;
  for (auto _ : state) {
    double sum = 0.0;
    for (std::uint64_t i = 0; i < kScenarios; ++i) {
      const std::uint64_t s = qx::core::rng::fault_tree_scenario_seed(42, i);
      sum += splitmix_uniform(s) + splitmix_uniform(s ^ kGolden);
      for (std::uint64_t j = 0; j < 12; ++j) sum += splitmix_uniform(s ^ ((j + 2) * kGolden));
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kScenarios));
}
BENCHMARK(BM_FaultTreeUniformFloor)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qx::survival

int main(int argc, char** argv) {
  qx::core::configure_thread_pool(4, false);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
