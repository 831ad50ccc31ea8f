// Benchmarks of the inference engine on a realistic binned model: 10 channels
// of 20 bins with 6 samples each and every modifier kind (normfactor, lumi,
// normsys, histosys, staterror, shapesys, shapefactor), about 300 parameters.
//
//   BM_FitEndToEnd     mle_fit: wall time, iterations, evaluations and the
//                      share of the time spent in the Hessian
//   BM_Ranking         rank_nuisance_impacts over every nuisance parameter
//   BM_ToyThroughput   hypotest_toys, toys per second
//   BM_PathCost        one minimum search of each kind at one thread: the
//                      free fit, a scan point (the POI held one sigma above
//                      its best fit), a ranking refit (a nuisance parameter
//                      held at its best fit plus its uncertainty, from the
//                      ranking's warm start) and a toy fit (the free fit of
//                      one toy): time, iterations, time per iteration, and
//                      that per iteration as a multiple of one NLL plus
//                      gradient of the objective every fit uses
//                      (unit_cost); the `_tape` rows are the ranking refit
//                      and the toy fit on the recording gradient, as they
//                      ran before
//   BM_InvertHessian   the inverse of a symmetric positive definite matrix of
//                      the size of the reference fits' Hessians, beside the
//                      same inverse by solving against the identity
//   BM_ReferenceFitStages
//                      the fit of `tarvelin fit` on the synthetic reference
//                      workspaces (tests/reference/pyhf-synthetic), in
//                      process and stage by stage: reading and building the
//                      model, the minimum, the n + 1 Hessian gradients, the
//                      inversion, and all that follows the minimum
//
// The pool is sized once per process: run the program once per worker count,
// e.g. TARVELIN_BENCH_THREADS=1, 2 and the machine's count.
#include <benchmark/benchmark.h>

#include <Eigen/Cholesky>

#include <chrono>
#include <ctime>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "ad/tape.hpp"
#include "bench_model.hpp"
#include "core/files.hpp"
#include "core/parallel.hpp"
#include "inference/held_fit.hpp"
#include "inference/hessian.hpp"
#include "inference/histfactory.hpp"
#include "translate/pyhf/model_build.hpp"
#include "translate/pyhf/workspace.hpp"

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
    auto h = qx::inference::numerical_hessian_from(
        [&model](std::span<const double> p) { return model.grad_nll(p); }, fit->parameters);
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

// The searches of BM_PathCost.
enum class Path { FreeFit, ScanPoint, RankingRefit, RankingRefitTape, ToyFit, ToyFitTape };

void BM_PathCost(benchmark::State& state, Path path) {
  using qx::inference::Bound;
  const HistFactoryModel& model = realistic_model();
  const OptimizerConfig config;
  const std::vector<double> init = model.parameter_init();
  const std::vector<Bound> bounds = model.parameter_bounds();
  static const auto nominal = qx::inference::mle_fit(config, model);
  if (!nominal) {
    state.SkipWithError(nominal.error().to_string().c_str());
    return;
  }
  const std::size_t poi = *model.poi_index();
  // The unit: one value and one gradient at the best fit, through the
  // objective of every fit.
  // Measured in the thread's processor time, as the rows are (the machine
  // may be shared).
  double unit = 0.0;
  {
    constexpr int kRepeats = 1000;
    qx::inference::ModelObjective<HistFactoryModel> objective(model, false);
    std::vector<double> x = nominal->parameters;
    auto cpu_now = [] {
      timespec t{};
      clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
      return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
    };
    const double t0 = cpu_now();
    for (int r = 0; r < kRepeats; ++r) {
      x[0] += 1e-12;  // a new point each time, past the objective's cache
      benchmark::DoNotOptimize(objective.value(x));
      benchmark::DoNotOptimize(objective.gradient(x));
    }
    unit = (cpu_now() - t0) / kRepeats;
  }
  // The search of the path, and its start and bounds.
  std::vector<double> start = init;
  std::vector<Bound> within = bounds;
  std::optional<HistFactoryModel> toy;
  if (path == Path::ScanPoint) {
    const double mu = nominal->parameters[poi] + nominal->uncertainties[poi];
    within[poi] = {mu, mu};
    start = nominal->parameters;
    start[poi] = mu;
  } else if (path == Path::RankingRefit || path == Path::RankingRefitTape) {
    std::size_t i = 0;
    while (i == poi || !model.parameters()[i].constraint_sigma) ++i;
    const double v = nominal->parameters[i] + nominal->uncertainties[i];
    within[i] = {v, v};
    start = qx::inference::ranking_warm_start(*nominal, bounds, i, v);
  } else if (path == Path::ToyFit || path == Path::ToyFitTape) {
    auto expected = model.expected_data(nominal->parameters);
    auto drawn = expected ? qx::inference::generate_binned_toy(model, *expected, nominal->parameters, 11)
                          : qx::core::CoreResult<HistFactoryModel>(qx::core::fail(expected.error()));
    if (!drawn) {
      state.SkipWithError(drawn.error().to_string().c_str());
      return;
    }
    toy.emplace(std::move(*drawn));
    start = nominal->parameters;
  }
  const HistFactoryModel& fitted = toy ? *toy : model;
  const bool tape = path == Path::RankingRefitTape || path == Path::ToyFitTape;
  qx::ad::Tape recording = qx::ad::Tape::with_capacity(qx::inference::fit_tape_capacity(model.dim()));
  auto buffers = fitted.scratch_buffers();
  std::uint64_t iters = 0;
  for (auto _ : state) {
    auto r = tape ? qx::inference::fit_minimum_histfactory_from_with_bounds_reuse(config, fitted, start, within,
                                                                                  recording, buffers)
                  : qx::inference::fit_minimum_within(config, fitted, start, within);
    if (!r) {
      state.SkipWithError(r.error().to_string().c_str());
      return;
    }
    iters = r->n_iter;
  }
  state.counters["n_iter"] = static_cast<double>(iters);
  state.counters["unit_cost_us"] = unit * 1e6;
  state.counters["per_iter_us"] = benchmark::Counter(static_cast<double>(iters) / 1e6,
                                                     benchmark::Counter::kIsIterationInvariantRate |
                                                         benchmark::Counter::kInvert);
  state.counters["per_iter_units"] = benchmark::Counter(static_cast<double>(iters) * unit,
                                                        benchmark::Counter::kIsIterationInvariantRate |
                                                            benchmark::Counter::kInvert);
}
BENCHMARK_CAPTURE(BM_PathCost, free_fit, Path::FreeFit)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PathCost, scan_point, Path::ScanPoint)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PathCost, ranking_refit, Path::RankingRefit)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PathCost, ranking_refit_tape, Path::RankingRefitTape)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PathCost, toy_fit, Path::ToyFit)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PathCost, toy_fit_tape, Path::ToyFitTape)->Unit(benchmark::kMillisecond);

// A well-conditioned symmetric positive definite matrix of dimension n.
Eigen::MatrixXd spd_matrix(Eigen::Index n) {
  Eigen::MatrixXd a(n, n);
  for (Eigen::Index j = 0; j < n; ++j) {
    for (Eigen::Index i = 0; i < n; ++i) a(i, j) = std::sin(0.37 * static_cast<double>(i * n + j));
  }
  Eigen::MatrixXd h = a.transpose() * a / static_cast<double>(n);
  h.diagonal().array() += 1.0;
  return h;
}

void BM_InvertHessian(benchmark::State& state) {
  const Eigen::Index n = state.range(0);
  const Eigen::MatrixXd h = spd_matrix(n);
  std::vector<double> c;
  for (auto _ : state) benchmark::DoNotOptimize(qx::inference::invert_hessian_into(h, static_cast<std::size_t>(n), c));
  state.counters["n"] = static_cast<double>(n);
}
BENCHMARK(BM_InvertHessian)->Arg(161)->Arg(333)->Unit(benchmark::kMillisecond);

// The yardstick: Cholesky, then W X = I solved column by column.
void BM_InvertBySolvingIdentity(benchmark::State& state) {
  const Eigen::Index n = state.range(0);
  const Eigen::MatrixXd h = spd_matrix(n);
  for (auto _ : state) {
    Eigen::LLT<Eigen::MatrixXd> llt(h);
    benchmark::DoNotOptimize(Eigen::MatrixXd(llt.solve(Eigen::MatrixXd::Identity(n, n))));
  }
  state.counters["n"] = static_cast<double>(n);
}
BENCHMARK(BM_InvertBySolvingIdentity)->Arg(161)->Arg(333)->Unit(benchmark::kMillisecond);

// Stage times in milliseconds, summed over the iterations and reported per
// iteration: loading, the minimum, the check of a POI on its bound
// (bound_check_ms, counted in total_ms), then the Hessian and its inversion alone,
// and `after_minimum_ms` for all the fit does after the minimum (Hessian,
// inversion, fallbacks, warnings); `total_ms` is load + minimum + after,
// the whole of what `tarvelin fit` computes.
void BM_FitStagesOf(benchmark::State& state, const std::filesystem::path& input, bool root_codes) {
  using Clock = std::chrono::steady_clock;
  auto text = qx::core::read_file_text(input);
  if (!text) {
    state.SkipWithError("reference workspace absent");
    return;
  }
  const auto normsys = root_codes ? qx::model::NormSysInterp::Code4 : qx::model::NormSysInterp::Code1;
  const auto histosys = root_codes ? qx::model::HistoSysInterp::Code4p : qx::model::HistoSysInterp::Code0;
  double t[7] = {0, 0, 0, 0, 0, 0, 0};
  auto ms = [](Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
  };
  std::uint64_t gev = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    auto ws = qx::translate::pyhf::Workspace::deserialize(*text);
    if (!ws) {
      state.SkipWithError(ws.error().to_string().c_str());
      return;
    }
    auto model = qx::translate::pyhf::model_from_workspace(*ws, normsys, histosys);
    if (!model) {
      state.SkipWithError(model.error().to_string().c_str());
      return;
    }
    const auto t1 = Clock::now();
    auto minimum = qx::inference::fit_minimum(OptimizerConfig{}, *model);
    if (!minimum) {
      state.SkipWithError(minimum.error().to_string().c_str());
      return;
    }
    const auto t2a = Clock::now();
    // The check of a POI that ends on its bound against the fit held there,
    // as the fit of the data makes it.
    *minimum = qx::inference::lowest_with_poi_at_bound(OptimizerConfig{}, *model, std::move(*minimum));
    const auto t2 = Clock::now();
    // The Hessian's gradients as the fit takes them: from the prepared state,
    // around the best fit.
    const HistFactoryModel& m = *model;
    const auto prepared = m.prepare_nll();
    auto h = qx::inference::numerical_hessian_from(qx::inference::detail::hessian_gradients(prepared, m),
                                                   minimum->parameters);
    const auto t3 = Clock::now();
    std::vector<double> c;
    benchmark::DoNotOptimize(qx::inference::invert_hessian_into(*h, model->dim(), c));
    const auto t4 = Clock::now();
    // Everything after the minimum as the fit does it: the Hessian, its
    // inverse, the fallbacks and the warnings.
    const std::vector<std::string> names = model->parameter_names();
    const std::vector<qx::inference::Bound> bounds = model->parameter_bounds();
    auto fit =
        qx::inference::assemble_fit(*minimum, bounds, qx::inference::detail::hessian_gradients(prepared, m), &names);
    benchmark::DoNotOptimize(fit);
    const auto t5 = Clock::now();
    t[0] += ms(t0, t1);
    t[1] += ms(t1, t2a);
    t[6] += ms(t2a, t2);
    t[2] += ms(t2, t3);
    t[3] += ms(t3, t4);
    t[4] += ms(t4, t5);
    t[5] += ms(t0, t1) + ms(t1, t2) + ms(t4, t5);
    gev = minimum->n_gev;
  }
  const double n = static_cast<double>(state.iterations());
  const char* labels[7] = {"load_ms",          "minimum_ms", "hessian_ms",    "invert_ms",
                           "after_minimum_ms", "total_ms",   "bound_check_ms"};
  for (int i = 0; i < 7; ++i) state.counters[labels[i]] = t[i] / n;
  state.counters["n_gev"] = static_cast<double>(gev);
}
void BM_ReferenceFitStages(benchmark::State& state, const std::string& name, bool root_codes) {
  BM_FitStagesOf(state, std::filesystem::path(TARVELIN_REFERENCE_DIR) / "pyhf-synthetic" / (name + ".json"),
                 root_codes);
}
// The 82-parameter workspace of bench/data (3 channels x 12 bins x 4 samples).
void BM_SmallFitStages(benchmark::State& state) {
  BM_FitStagesOf(state, std::filesystem::path(TARVELIN_SOURCE_DIR) / "bench" / "data" / "ws_1_3x12x4.json", false);
}
BENCHMARK(BM_SmallFitStages)->Unit(benchmark::kMillisecond)->UseRealTime();
// 1,108 parameters (../shared/reference/scale): its POI ends on its bound 0,
// so bound_check_ms is the held fit there.
void BM_ScaleFitStages(benchmark::State& state) {
  BM_FitStagesOf(state, std::filesystem::path(TARVELIN_REFERENCE_DIR) / "scale" / "ws_301_25x28x8.json", false);
}
BENCHMARK(BM_ScaleFitStages)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK_CAPTURE(BM_ReferenceFitStages, ws_21_6x15x5_pyhf, std::string("ws_21_6x15x5"), false)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_ReferenceFitStages, ws_21_6x15x5_root, std::string("ws_21_6x15x5"), true)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_ReferenceFitStages, ws_22_10x20x6_pyhf, std::string("ws_22_10x20x6"), false)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_ReferenceFitStages, ws_22_10x20x6_root, std::string("ws_22_10x20x6"), true)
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
