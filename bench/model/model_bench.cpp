// Per-evaluation cost of the binned NLL and its gradient on two realistic
// models: 10 channels x 20 bins x 6 samples with every modifier kind, and a
// 2000-bin model dominated by StatError parameters. Reports ns per bin and
// heap allocations per call; the fused path should allocate nothing. A bare
// loop summing n*ln(lambda) - lambda over the same bins is the yardstick.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <new>
#include <string>

#include "ad/tape.hpp"
#include "model/model.hpp"
#include "model/nll.hpp"
#include "model/nll_along.hpp"
#include "translate/pyhf/model_build.hpp"
#include "translate/pyhf/workspace.hpp"

// The counting operator new below pairs malloc with free on purpose.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {
std::atomic<long> g_allocs{0};
}

void* operator new(std::size_t n) {
  g_allocs.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using namespace qx::translate::pyhf;
using namespace qx::model;

double yield(int c, int s, int b) { return 5.0 + 40.0 * std::exp(-0.1 * b) * (1.0 + 0.3 * s) + 2.0 * c; }

// 10 x 20 x 6 with normfactor, lumi, normsys, histosys, staterror, shapesys,
// shapefactor and template_morphing.
Workspace realistic() {
  Workspace ws;
  for (int c = 0; c < 10; ++c) {
    Channel ch{"ch" + std::to_string(c), {}};
    std::vector<double> obs(20);
    for (int s = 0; s < 6; ++s) {
      Sample sm{"s" + std::to_string(s), std::vector<double>(20), {}};
      for (int b = 0; b < 20; ++b) sm.data[b] = yield(c, s, b);
      std::vector<double> hi = sm.data, lo = sm.data, stat(20), sys(20);
      for (int b = 0; b < 20; ++b) {
        hi[b] *= 1.05 + 0.001 * b;
        lo[b] *= 0.96 - 0.001 * b;
        stat[b] = 0.1 * std::sqrt(sm.data[b]);
        sys[b] = 0.05 * sm.data[b];
        obs[b] += sm.data[b];
      }
      if (s == 0) sm.modifiers.push_back(Modifier::NormFactor{"mu"});
      if (s == 0 && c == 0) {
        std::vector<std::vector<double>> coef(20, std::vector<double>{0.5, 0.2, 0.05});
        sm.modifiers.push_back(Modifier::TemplateMorphing{"morph", {coef}});
      }
      sm.modifiers.push_back(Modifier::Lumi{"lumi"});
      sm.modifiers.push_back(Modifier::NormSys{"norm_s" + std::to_string(s), {1.1, 0.92}});
      sm.modifiers.push_back(Modifier::HistoSys{"shape_s" + std::to_string(s), {hi, lo}});
      sm.modifiers.push_back(Modifier::StatError{"stat_ch" + std::to_string(c), stat});
      if (s == 1) sm.modifiers.push_back(Modifier::ShapeSys{"sys_ch" + std::to_string(c), sys});
      if (s == 2 && c < 3) sm.modifiers.push_back(Modifier::ShapeFactor{"sf_ch" + std::to_string(c)});
      ch.samples.push_back(std::move(sm));
    }
    for (auto& v : obs) v = std::floor(v * 1.02);
    ws.observations.push_back({ch.name, obs});
    ws.channels.push_back(std::move(ch));
  }
  ws.measurements.push_back({"m", {"mu", {}}});
  return ws;
}

// One 2000-bin channel, six samples, each with a StatError over all bins.
Workspace staterror_heavy() {
  Workspace ws;
  Channel ch{"big", {}};
  std::vector<double> obs(2000, 0.0);
  for (int s = 0; s < 6; ++s) {
    Sample sm{"s" + std::to_string(s), std::vector<double>(2000), {}};
    std::vector<double> stat(2000);
    for (int b = 0; b < 2000; ++b) {
      sm.data[b] = 1.0 + 20.0 * std::exp(-0.002 * b) * (1 + 0.2 * s);
      stat[b] = 0.2 * std::sqrt(sm.data[b]);
      obs[b] += sm.data[b];
    }
    if (s == 0) sm.modifiers.push_back(Modifier::NormFactor{"mu"});
    sm.modifiers.push_back(Modifier::NormSys{"norm_s" + std::to_string(s), {1.08, 0.93}});
    sm.modifiers.push_back(Modifier::StatError{"stat", stat});
    ch.samples.push_back(std::move(sm));
  }
  for (std::size_t b = 0; b < obs.size(); ++b) obs[b] = b % 7 == 0 ? 0.0 : std::floor(obs[b]);
  ws.observations.push_back({"big", obs});
  ws.channels.push_back(std::move(ch));
  ws.measurements.push_back({"m", {"mu", {}}});
  return ws;
}

const HistFactoryModel& model(int which) {
  static const HistFactoryModel a = *model_from_workspace(realistic(), NormSysInterp::Code4, HistoSysInterp::Code4p);
  static const HistFactoryModel b =
      *model_from_workspace(staterror_heavy(), NormSysInterp::Code4, HistoSysInterp::Code4p);
  return which == 0 ? a : b;
}

std::vector<double> point(const HistFactoryModel& m) {
  auto x = m.parameter_init();
  for (std::size_t i = 0; i < x.size(); ++i) x[i] += 0.01 * static_cast<double>(i % 5);
  return x;
}

void report(benchmark::State& state, const HistFactoryModel& m, long allocs) {
  const double bins = static_cast<double>(m.n_main_bins());
  state.counters["ns_per_bin"] = benchmark::Counter(bins * static_cast<double>(state.iterations()),
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["allocs_per_call"] = static_cast<double>(allocs) / static_cast<double>(state.iterations());
  state.counters["params"] = static_cast<double>(m.dim());
}

void BM_NllFused(benchmark::State& state) {
  const auto& m = model(static_cast<int>(state.range(0)));
  HistFactoryNll prepared(m);
  NllScratch scratch = m.scratch_buffers();
  const auto x = point(m);
  benchmark::DoNotOptimize(m.nll_fused(prepared, x, scratch));  // warm-up
  const long before = g_allocs.load();
  for (auto _ : state) benchmark::DoNotOptimize(*m.nll_fused(prepared, x, scratch));
  report(state, m, g_allocs.load() - before);
}

void BM_NllPrepared(benchmark::State& state) {
  const auto& m = model(static_cast<int>(state.range(0)));
  HistFactoryNll prepared(m);
  const auto x = point(m);
  const long before = g_allocs.load();
  for (auto _ : state) benchmark::DoNotOptimize(*prepared.nll(x));
  report(state, m, g_allocs.load() - before);
}

void BM_NllDirect(benchmark::State& state) {
  const auto& m = model(static_cast<int>(state.range(0)));
  const auto x = point(m);
  const long before = g_allocs.load();
  for (auto _ : state) benchmark::DoNotOptimize(*m.nll(x));
  report(state, m, g_allocs.load() - before);
}

void BM_NllAndGradTape(benchmark::State& state) {
  const auto& m = model(static_cast<int>(state.range(0)));
  qx::ad::Tape tape = qx::ad::Tape::with_capacity(20 * m.dim());
  const auto x = point(m);
  benchmark::DoNotOptimize(m.nll_and_grad_with_tape(x, tape));  // warm-up: grow the tape
  const long before = g_allocs.load();
  for (auto _ : state) benchmark::DoNotOptimize(m.nll_and_grad_with_tape(x, tape)->first);
  report(state, m, g_allocs.load() - before);
  state.counters["tape_nodes"] = static_cast<double>(tape.size());
}

// The specialised single pass: value and gradient without a tape.
void BM_NllAndGradReverse(benchmark::State& state) {
  const auto& m = model(static_cast<int>(state.range(0)));
  const auto x = point(m);
  benchmark::DoNotOptimize(m.nll_and_grad(x));  // warm-up: grow the pass scratch
  const long before = g_allocs.load();
  for (auto _ : state) benchmark::DoNotOptimize(m.nll_and_grad(x)->first);
  report(state, m, g_allocs.load() - before);
}

// The gradient alone, as the minimiser and the Hessian ask for it.
void BM_GradNll(benchmark::State& state) {
  const auto& m = model(static_cast<int>(state.range(0)));
  const auto x = point(m);
  benchmark::DoNotOptimize(m.grad_nll(x));  // warm-up: grow the pass scratch
  const long before = g_allocs.load();
  for (auto _ : state) benchmark::DoNotOptimize(m.grad_nll(x)->front());
  report(state, m, g_allocs.load() - before);
}

// The gradient from the prepared state, as the fit's objective takes it.
void BM_GradNllPrepared(benchmark::State& state) {
  const auto& m = model(static_cast<int>(state.range(0)));
  HistFactoryNll prepared(m);
  const auto x = point(m);
  benchmark::DoNotOptimize(prepared.grad_nll(x));
  const long before = g_allocs.load();
  for (auto _ : state) benchmark::DoNotOptimize(prepared.grad_nll(x)->front());
  report(state, m, g_allocs.load() - before);
}

// The NLL along one parameter from a kept point (NllAlong), as the
// minimiser looks across the two-sided joints: one move per iteration,
// cycling through the parameters; compare with BM_NllPrepared, the whole
// evaluation a move would otherwise cost.
void BM_NllAlong(benchmark::State& state) {
  const auto& m = model(static_cast<int>(state.range(0)));
  HistFactoryNll prepared(m);
  NllAlong along(prepared);
  const auto x = point(m);
  benchmark::DoNotOptimize(along.nll_along(x, 0, x[0]));  // lays the kept parts
  std::size_t i = 0;
  const long before = g_allocs.load();
  for (auto _ : state) {
    benchmark::DoNotOptimize(*along.nll_along(x, i, x[i] + 0.3));
    i = i + 1 == x.size() ? 0 : i + 1;
  }
  report(state, m, g_allocs.load() - before);
}

// Fused value followed by the tape gradient: what the fused objective pays
// when the minimiser asks for both at one point.
void BM_FusedThenGradTape(benchmark::State& state) {
  const auto& m = model(static_cast<int>(state.range(0)));
  HistFactoryNll prepared(m);
  NllScratch scratch = m.scratch_buffers();
  qx::ad::Tape tape = qx::ad::Tape::with_capacity(20 * m.dim());
  const auto x = point(m);
  benchmark::DoNotOptimize(m.grad_nll_with_tape(x, tape));
  const long before = g_allocs.load();
  for (auto _ : state) {
    benchmark::DoNotOptimize(*m.nll_fused(prepared, x, scratch));
    benchmark::DoNotOptimize(m.grad_nll_with_tape(x, tape)->front());
  }
  report(state, m, g_allocs.load() - before);
}

void BM_BareLoop(benchmark::State& state) {
  const auto& m = model(static_cast<int>(state.range(0)));
  auto lam = *m.expected_data(point(m));
  std::vector<double> n;
  for (const auto& ch : m.channels()) n.insert(n.end(), ch.observed.begin(), ch.observed.end());
  const long before = g_allocs.load();
  for (auto _ : state) {
    double s = 0.0;
    for (std::size_t i = 0; i < lam.size(); ++i) s = s + (n[i] * std::log(lam[i]) - lam[i]);
    benchmark::DoNotOptimize(s);
  }
  report(state, m, g_allocs.load() - before);
}

// Ratios on a loaded machine: the evaluations interleaved in blocks of 20
// calls, the fastest block of each kept (interference only adds time). The
// bare Poisson loop, the fused NLL, the value and gradient in one pass, the
// gradient alone, and what a fit pays per point: the prepared NLL (its
// value) and the gradient.
void BM_InterleavedRatios(benchmark::State& state) {
  const auto& m = model(static_cast<int>(state.range(0)));
  HistFactoryNll prepared(m);
  NllScratch scratch = m.scratch_buffers();
  const auto x = point(m);
  auto lam = *m.expected_data(x);
  std::vector<double> n;
  for (const auto& ch : m.channels()) n.insert(n.end(), ch.observed.begin(), ch.observed.end());
  double best[5] = {1e30, 1e30, 1e30, 1e30, 1e30};
  auto block = [](auto&& f) {
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < 20; ++i) f();
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count() / 20.0;
  };
  for (auto _ : state) {
    best[0] = std::min(best[0], block([&] {
                         double s = 0.0;
                         for (std::size_t i = 0; i < lam.size(); ++i) s = s + (n[i] * std::log(lam[i]) - lam[i]);
                         benchmark::DoNotOptimize(s);
                       }));
    best[1] = std::min(best[1], block([&] { benchmark::DoNotOptimize(*m.nll_fused(prepared, x, scratch)); }));
    best[2] = std::min(best[2], block([&] { benchmark::DoNotOptimize(m.nll_and_grad(x)->first); }));
    best[3] = std::min(best[3], block([&] { benchmark::DoNotOptimize(m.grad_nll(x)->front()); }));
    best[4] = std::min(best[4], block([&] {
                         benchmark::DoNotOptimize(*prepared.nll(x));
                         benchmark::DoNotOptimize(prepared.grad_nll(x)->front());
                       }));
  }
  state.counters["bare_ns"] = best[0];
  state.counters["fused_ns"] = best[1];
  state.counters["nll_grad_ns"] = best[2];
  state.counters["grad_ns"] = best[3];
  state.counters["fit_point_ns"] = best[4];
  state.counters["fused_over_bare"] = best[1] / best[0];
  state.counters["grad_over_fused"] = best[2] / best[1];
  state.counters["fit_point_over_fused"] = best[4] / best[1];
}

BENCHMARK(BM_InterleavedRatios)->Arg(0)->Arg(1)->Iterations(300);
BENCHMARK(BM_BareLoop)->Arg(0)->Arg(1);
BENCHMARK(BM_NllFused)->Arg(0)->Arg(1);
BENCHMARK(BM_NllPrepared)->Arg(0)->Arg(1);
BENCHMARK(BM_NllAlong)->Arg(0)->Arg(1);
BENCHMARK(BM_NllDirect)->Arg(0)->Arg(1);
BENCHMARK(BM_NllAndGradReverse)->Arg(0)->Arg(1);
BENCHMARK(BM_GradNll)->Arg(0)->Arg(1);
BENCHMARK(BM_GradNllPrepared)->Arg(0)->Arg(1);
BENCHMARK(BM_NllAndGradTape)->Arg(0)->Arg(1);
BENCHMARK(BM_FusedThenGradTape)->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
