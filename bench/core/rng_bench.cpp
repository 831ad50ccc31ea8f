// Draw rates of the random streams: raw words, uniforms, ziggurat normals and
// exponentials, and Poisson counts on both sides of the method switch at 12
// (items/s = draws per second).
#include <benchmark/benchmark.h>

#include "core/rng/chacha.hpp"
#include "core/rng/poisson.hpp"
#include "core/rng/uniform.hpp"
#include "core/rng/ziggurat.hpp"

namespace qx::core::rng {
namespace {

template <class Draw>
void run_draws(benchmark::State& state, Draw draw) {
  ChaCha12 rng(42);
  for (auto _ : state) benchmark::DoNotOptimize(draw(rng));
  state.SetItemsProcessed(state.iterations());
}

void BM_NextU64(benchmark::State& state) {
  run_draws(state, [](ChaCha12& r) { return r.next_u64(); });
}
void BM_Uniform01(benchmark::State& state) { run_draws(state, uniform01); }
void BM_StandardNormal(benchmark::State& state) { run_draws(state, standard_normal); }
void BM_StandardExponential(benchmark::State& state) { run_draws(state, standard_exponential); }

// Prepared distribution, many draws (mean = argument / 10).
void BM_Poisson(benchmark::State& state) {
  auto dist = Poisson::create(static_cast<double>(state.range(0)) / 10.0);
  run_draws(state, [&](ChaCha12& r) { return dist->sample(r); });
}

// One draw per rate with the set-up per call, as a binned toy does per bin.
void BM_PoissonCount(benchmark::State& state) {
  const double mean = static_cast<double>(state.range(0)) / 10.0;
  run_draws(state, [&](ChaCha12& r) { return *poisson_count(r, mean); });
}

BENCHMARK(BM_NextU64);
BENCHMARK(BM_Uniform01);
BENCHMARK(BM_StandardNormal);
BENCHMARK(BM_StandardExponential);
BENCHMARK(BM_Poisson)->Arg(5)->Arg(30)->Arg(119)->Arg(120)->Arg(300)->Arg(10000)->Arg(10000000);
BENCHMARK(BM_PoissonCount)->Arg(30)->Arg(120)->Arg(10000);

}  // namespace
}  // namespace qx::core::rng
