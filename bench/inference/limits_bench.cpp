// The held fits, tests and limit searches of the asymptotic CLs context, in
// process and at one thread, on the 333-parameter synthetic reference
// (tests/reference/pyhf-synthetic/ws_22_10x20x6, code4/code4p, the
// program's default codes) and on the kinked minima3/ws_101 (57 parameters,
// code1/code0):
//
//   BM_NllGrad        one value and gradient of the NLL at the free minimum:
//                     the unit the other costs are counted in (`unit_us`)
//   BM_HeldSearch     one search with the POI held at mu = 1 (ws_101: 2.52),
//                     from the free fit's point (/0) or from the minimum at
//                     a neighbouring mu 5% below (/1, a scan's warm start):
//                     its evaluations (`evals`, points where the value or
//                     the gradient was taken) and `overhead`, the time over
//                     evals x unit (1 when the search costs nothing beside
//                     its evaluations)
//   BM_HeldMinimum    the held fit of a test at that mu: every start
//                     (inference/held_fit.hpp), as a multiple of one search
//                     from the free fit's point (`x_search`)
//   BM_ScanPoint      a CLs scan of 11 points (observed and Asimov held fits)
//                     per point, as a multiple of one test (`x_hypotest`)
//   BM_Hypotest       one test (observed and Asimov held fits)
//   BM_UpperLimit     the observed limit (/0) and the observed with the five
//                     expected limits (/1), rtol 1e-4, as a multiple of one
//                     test (`x_hypotest`)
//   BM_KinkedTest     the test at mu = 1 (/x/0) and the observed and expected
//                     limits (/x/1) as the commands run them (the context's
//                     fits included) on the K = 300 kink sweep (kink_sweep.hpp:
//                     601 parameters) under the smooth codes (/0/x,
//                     code4/code4p) and the piecewise ones (/1/x, code1/code0,
//                     600 kinks): the cost of the held fits on a model with
//                     hundreds of kinks, against the same model without them
//
// The pool has one worker (the program's default) unless
// TARVELIN_BENCH_THREADS names another count.
#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/files.hpp"
#include "core/parallel.hpp"
#include "inference/histfactory.hpp"
#include "kink_sweep.hpp"
#include "translate/pyhf/model_build.hpp"
#include "translate/pyhf/workspace.hpp"

namespace {

namespace fs = std::filesystem;
using qx::inference::HistFactoryCLsContext;
using qx::inference::HistFactoryModel;
using qx::inference::ObjectiveFunction;
using qx::inference::OptimizerConfig;

// Process CPU time in seconds: the machine may be shared, and at one worker
// the CPU time is the work.
double cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

struct Case {
  HistFactoryModel model;
  std::size_t poi = 0;
  double mu = 1.0;
  std::vector<double> free_point;
};

std::optional<Case> load(const std::string& relative, bool root_codes, double mu) {
  auto text = qx::core::read_file_text(fs::path(TARVELIN_REFERENCE_DIR) / relative);
  if (!text) return std::nullopt;
  auto ws = qx::translate::pyhf::Workspace::deserialize(*text);
  if (!ws) return std::nullopt;
  auto model = qx::translate::pyhf::model_from_workspace(
      *ws, root_codes ? qx::model::NormSysInterp::Code4 : qx::model::NormSysInterp::Code1,
      root_codes ? qx::model::HistoSysInterp::Code4p : qx::model::HistoSysInterp::Code0);
  if (!model) return std::nullopt;
  auto free = qx::inference::fit_minimum(OptimizerConfig{}, *model);
  if (!free || !model->poi_index()) return std::nullopt;
  return Case{std::move(*model), *model->poi_index(), mu, free->parameters};
}

const Case* case_of(int which) {
  static const std::optional<Case> ws22 = load("pyhf-synthetic/ws_22_10x20x6.json", true, 1.0);
  static const std::optional<Case> ws101 = load("minima3/ws_101.json", false, 2.52);
  const auto& c = which == 0 ? ws22 : ws101;
  return c ? &*c : nullptr;
}

const char* name_of(int which) { return which == 0 ? "ws_22 (333 par.)" : "ws_101 (57 par.)"; }

// The time of one call of `f`, in CPU seconds, averaged over a few runs.
template <class F>
double seconds_of(F&& f) {
  const double t0 = cpu_seconds();
  int n = 0;
  for (; n < 3 || cpu_seconds() - t0 < 0.3; ++n) f();
  return (cpu_seconds() - t0) / n;
}

// The cost of one value and gradient, in microseconds.
double unit_us(const Case& c) {
  return 1e6 * seconds_of([&] {
           for (int k = 0; k < 100; ++k) benchmark::DoNotOptimize(c.model.nll_and_grad(c.free_point));
         }) /
         100.0;
}

// An objective that counts the points where its value or gradient was taken.
class Counted final : public ObjectiveFunction {
 public:
  explicit Counted(ObjectiveFunction& inner) : inner_(inner) {}
  qx::core::CoreResult<double> value(std::span<const double> x) override {
    note(x);
    return inner_.value(x);
  }
  qx::core::CoreResult<std::vector<double>> gradient(std::span<const double> x) override {
    note(x);
    return inner_.gradient(x);
  }
  qx::core::CoreResult<void> gradient_into(std::span<const double> x, std::vector<double>& out) override {
    note(x);
    return inner_.gradient_into(x, out);
  }
  std::optional<std::vector<qx::inference::KinkSite>> kinks() const override { return inner_.kinks(); }
  qx::core::CoreResult<void> values_along(std::span<const double> x, std::size_t index, std::span<const double> to,
                                          std::span<double> out) override {
    return inner_.values_along(x, index, to, out);
  }
  std::uint64_t points = 0;

 private:
  void note(std::span<const double> x) {
    if (last_.size() == x.size() && std::equal(x.begin(), x.end(), last_.begin())) return;
    last_.assign(x.begin(), x.end());
    ++points;
  }
  ObjectiveFunction& inner_;
  std::vector<double> last_;
};

void BM_NllGrad(benchmark::State& state) {
  const Case* c = case_of(static_cast<int>(state.range(0)));
  if (!c) return state.SkipWithError("reference workspace absent");
  for (auto _ : state) {
    auto both = c->model.nll_and_grad(c->free_point);
    benchmark::DoNotOptimize(both);
  }
  state.SetLabel(name_of(static_cast<int>(state.range(0))));
}
BENCHMARK(BM_NllGrad)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_HeldSearch(benchmark::State& state) {
  const Case* c = case_of(static_cast<int>(state.range(0)));
  if (!c) return state.SkipWithError("reference workspace absent");
  const bool warm = state.range(1) == 1;
  const OptimizerConfig config;
  const HistFactoryModel held = qx::inference::with_parameter_fixed(c->model, c->poi, c->mu);
  std::vector<double> start = qx::inference::with_entry(c->free_point, c->poi, c->mu);
  if (warm) {
    const double below = 0.95 * c->mu;
    auto neighbour = qx::inference::fit_minimum_from(
        config, qx::inference::with_parameter_fixed(c->model, c->poi, below),
        qx::inference::with_entry(c->free_point, c->poi, below));
    if (!neighbour) return state.SkipWithError("neighbour fit failed");
    start = qx::inference::with_entry(neighbour->parameters, c->poi, c->mu);
  }
  const std::vector<qx::inference::Bound> bounds = held.parameter_bounds();
  std::uint64_t evals = 0, iters = 0;
  double seconds = 0.0;
  for (auto _ : state) {
    qx::inference::ModelObjective<HistFactoryModel> objective(held, qx::inference::kFusedObjective<HistFactoryModel>);
    Counted counted(objective);
    const double t0 = cpu_seconds();
    auto r = qx::inference::minimize_bounded(config, counted, start, bounds);
    seconds += cpu_seconds() - t0;
    if (!r) return state.SkipWithError(r.error().to_string().c_str());
    evals = counted.points;
    iters = r->n_iter;
  }
  const double unit = unit_us(*c);
  const double per = seconds / static_cast<double>(state.iterations()) * 1e6;
  state.counters["evals"] = static_cast<double>(evals);
  state.counters["n_iter"] = static_cast<double>(iters);
  state.counters["unit_us"] = unit;
  state.counters["overhead"] = per / (static_cast<double>(evals) * unit);
  state.SetLabel(std::string(name_of(static_cast<int>(state.range(0)))) + (warm ? ", warm" : ", from free fit"));
}
BENCHMARK(BM_HeldSearch)->Args({0, 0})->Args({0, 1})->Args({1, 0})->Args({1, 1})->Unit(benchmark::kMillisecond);

void BM_HeldMinimum(benchmark::State& state) {
  const Case* c = case_of(static_cast<int>(state.range(0)));
  if (!c) return state.SkipWithError("reference workspace absent");
  const OptimizerConfig config;
  const qx::inference::HeldStarts starts{{}, c->free_point, {}};
  for (auto _ : state) {
    auto r = qx::inference::held_minimum(config, c->model, c->poi, c->mu, starts);
    benchmark::DoNotOptimize(r);
  }
  const HistFactoryModel held = qx::inference::with_parameter_fixed(c->model, c->poi, c->mu);
  const std::vector<double> start = qx::inference::with_entry(c->free_point, c->poi, c->mu);
  const double one = seconds_of([&] { benchmark::DoNotOptimize(qx::inference::fit_minimum_from(config, held, start)); });
  const double all = seconds_of([&] {
    benchmark::DoNotOptimize(qx::inference::held_minimum(config, c->model, c->poi, c->mu, starts));
  });
  state.counters["x_search"] = all / one;
  state.SetLabel(name_of(static_cast<int>(state.range(0))));
}
BENCHMARK(BM_HeldMinimum)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

const HistFactoryCLsContext* context_of(int which) {
  static std::optional<HistFactoryCLsContext> contexts[2];
  static bool made[2] = {false, false};
  if (!made[which]) {
    made[which] = true;
    if (const Case* c = case_of(which)) {
      auto ctx = HistFactoryCLsContext::create(OptimizerConfig{}, c->model);
      if (ctx) contexts[which].emplace(std::move(*ctx));
    }
  }
  return contexts[which] ? &*contexts[which] : nullptr;
}

double hypotest_seconds(int which) {
  const HistFactoryCLsContext* ctx = context_of(which);
  const Case* c = case_of(which);
  return seconds_of([&] { benchmark::DoNotOptimize(ctx->hypotest(OptimizerConfig{}, c->mu)); });
}

void BM_Hypotest(benchmark::State& state) {
  const int which = static_cast<int>(state.range(0));
  const HistFactoryCLsContext* ctx = context_of(which);
  if (!ctx) return state.SkipWithError("reference workspace absent");
  for (auto _ : state) {
    auto r = ctx->hypotest(OptimizerConfig{}, case_of(which)->mu);
    benchmark::DoNotOptimize(r);
  }
  state.SetLabel(name_of(which));
}
BENCHMARK(BM_Hypotest)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_ScanPoint(benchmark::State& state) {
  const int which = static_cast<int>(state.range(0));
  const HistFactoryCLsContext* ctx = context_of(which);
  if (!ctx) return state.SkipWithError("reference workspace absent");
  const double mu = case_of(which)->mu;
  std::vector<double> grid;
  for (int k = 0; k < 11; ++k) grid.push_back(mu * (0.75 + 0.05 * k));
  double seconds = 0.0;
  for (auto _ : state) {
    const double t0 = cpu_seconds();
    auto r = ctx->scan(OptimizerConfig{}, 0.05, grid);
    seconds += cpu_seconds() - t0;
    benchmark::DoNotOptimize(r);
  }
  const double per_point = seconds / static_cast<double>(state.iterations()) / static_cast<double>(grid.size());
  state.counters["x_hypotest"] = per_point / hypotest_seconds(which);
  state.SetLabel(name_of(which));
}
BENCHMARK(BM_ScanPoint)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_UpperLimit(benchmark::State& state) {
  const int which = static_cast<int>(state.range(0));
  const bool expected = state.range(1) == 1;
  const HistFactoryCLsContext* ctx = context_of(which);
  if (!ctx) return state.SkipWithError("reference workspace absent");
  const double hi = ctx->range().hi;
  double seconds = 0.0;
  for (auto _ : state) {
    const double t0 = cpu_seconds();
    auto r = ctx->limits(OptimizerConfig{}, 0.05, 0.0, hi, 1e-4, 80, expected);
    seconds += cpu_seconds() - t0;
    if (!r) return state.SkipWithError(r.error().to_string().c_str());
  }
  state.counters["x_hypotest"] = seconds / static_cast<double>(state.iterations()) / hypotest_seconds(which);
  state.SetLabel(std::string(name_of(which)) + (expected ? ", observed and expected" : ", observed"));
}
BENCHMARK(BM_UpperLimit)->Args({0, 0})->Args({0, 1})->Args({1, 0})->Args({1, 1})->Unit(benchmark::kMillisecond)
    ->Iterations(2);

void BM_KinkedTest(benchmark::State& state) {
  const bool piecewise = state.range(0) == 1;
  const bool limits = state.range(1) == 1;
  auto ws = qx::translate::pyhf::Workspace::deserialize(qx::inference::bench::kink_sweep_workspace(300, false));
  if (!ws) return state.SkipWithError(ws.error().to_string().c_str());
  auto model = qx::translate::pyhf::model_from_workspace(
      *ws, piecewise ? qx::model::NormSysInterp::Code1 : qx::model::NormSysInterp::Code4,
      piecewise ? qx::model::HistoSysInterp::Code0 : qx::model::HistoSysInterp::Code4p);
  if (!model) return state.SkipWithError(model.error().to_string().c_str());
  double seconds = 0.0;
  double result = 0.0;
  for (auto _ : state) {
    const double t0 = cpu_seconds();
    auto ctx = HistFactoryCLsContext::create(OptimizerConfig{}, *model);
    if (!ctx) return state.SkipWithError(ctx.error().to_string().c_str());
    if (limits) {
      auto r = ctx->limits(OptimizerConfig{}, 0.05, 0.0, ctx->range().hi, 1e-4, 80, true);
      if (!r) return state.SkipWithError(r.error().to_string().c_str());
      result = r->obs_limit;
    } else {
      auto r = ctx->hypotest(OptimizerConfig{}, 1.0);
      if (!r) return state.SkipWithError(r.error().to_string().c_str());
      result = r->cls;
    }
    seconds += cpu_seconds() - t0;
  }
  state.counters["cpu_s"] = seconds / static_cast<double>(state.iterations());
  state.counters[limits ? "obs_limit" : "cls"] = result;
  state.SetLabel(std::string(piecewise ? "k300 code1/code0" : "k300 code4/code4p") +
                 (limits ? ", upper limits" : ", hypotest mu = 1"));
}
BENCHMARK(BM_KinkedTest)->Args({0, 0})->Args({1, 0})->Args({0, 1})->Args({1, 1})->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  const char* t = std::getenv("TARVELIN_BENCH_THREADS");
  qx::core::configure_thread_pool(t ? static_cast<unsigned>(std::atoi(t)) : 1u, false);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
