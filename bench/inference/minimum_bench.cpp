// The minimum search alone on the workspace at scale
// (tests/reference/scale/ws_79_100x40x10.json: about 6,000 parameters,
// 14 of them with kinks under NormSys code1 / HistoSys code0), under both
// interpolation settings: wall time of the minimum search of `fit`, its
// iterations and its value and gradient evaluations. The kinks a model
// declares are probed and crossed with a few evaluations each, so the
// gradient count stays near one curvature measurement (n gradients) plus the
// iterations'. The `_blind` cases hide the declared kinks from the
// minimiser, which then probes every parameter when it gets stuck (the
// search of objectives that know nothing of their kinks). Under the root
// codes the model declares no kinks but 14 two-sided parameters (asymmetric
// code4 NormSys and code4p HistoSys), looked across before a minimum is
// reported; the `_kinks_only` case drops those from the declaration, which
// is the search without that look, for comparison.
//
// BM_JointMinimum: the free minimum on workspaces with a minimum on each side
// of a joint (ws_247_6x5x3 of the reference minima under code1/code0, and
// the two-basin fixture of the CLI tests under both settings), with the
// joints declared (the search again from beyond a joint where the NLL falls
// there) and hidden (one search), for the cost of those searches.
//
// BM_KinkSweep: one 20-bin channel whose background carries K HistoSys with
// both variations above the nominal and K asymmetric NormSys, under the
// piecewise codes (NormSys code1, HistoSys code0: 2K kinks at alpha = 0,
// 2K + 1 parameters), built in memory for K = 50, 100, 200, 300: the growth of
// the minimum search with the number of kinks. The same K = 300 model under
// the smooth codes is the yardstick (ksweep_smooth). ksweep_near_pyhf: the
// same channel with both variations of every HistoSys 0.1-2% above the
// nominal and NormSys of 0.5-3%, so that hundreds of parameters end at or
// next to their kinks (the costliest case for the search across them).
#include <benchmark/benchmark.h>

#include <cmath>
#include <sstream>

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/files.hpp"
#include "kink_sweep.hpp"
#include "inference/histfactory.hpp"
#include "translate/pyhf/model_build.hpp"
#include "translate/pyhf/workspace.hpp"

namespace {

using qx::inference::ObjectiveFunction;

// The model's objective with its kinks hidden.
class Blind final : public ObjectiveFunction {
 public:
  explicit Blind(ObjectiveFunction& inner) : inner_(inner) {}
  qx::core::CoreResult<double> value(std::span<const double> x) override { return inner_.value(x); }
  qx::core::CoreResult<std::vector<double>> gradient(std::span<const double> x) override {
    return inner_.gradient(x);
  }

 private:
  ObjectiveFunction& inner_;
};

// The model's objective with only its kinks declared (its smooth two-sided
// joints dropped).
class KinksOnly final : public ObjectiveFunction {
 public:
  explicit KinksOnly(ObjectiveFunction& inner) : inner_(inner) {}
  qx::core::CoreResult<double> value(std::span<const double> x) override { return inner_.value(x); }
  qx::core::CoreResult<std::vector<double>> gradient(std::span<const double> x) override {
    return inner_.gradient(x);
  }
  std::optional<std::vector<qx::inference::KinkSite>> kinks() const override {
    auto all = inner_.kinks();
    if (all) std::erase_if(*all, [](const qx::inference::KinkSite& k) { return !k.kinked; });
    return all;
  }

 private:
  ObjectiveFunction& inner_;
};

enum class Declared { All, None, KinksOnly };

// The free minimum of the workspace at `path` from its own start, with the
// joints declared (All), hidden (None) or only the kinks declared.
void minimum_of(benchmark::State& state, const std::string& text, bool root_codes, Declared declared) {
  auto ws = qx::translate::pyhf::Workspace::deserialize(text);
  if (!ws) {
    state.SkipWithError(ws.error().to_string().c_str());
    return;
  }
  auto model = qx::translate::pyhf::model_from_workspace(
      *ws, root_codes ? qx::model::NormSysInterp::Code4 : qx::model::NormSysInterp::Code1,
      root_codes ? qx::model::HistoSysInterp::Code4p : qx::model::HistoSysInterp::Code0);
  if (!model) {
    state.SkipWithError(model.error().to_string().c_str());
    return;
  }
  qx::inference::OptimizationResult last;
  const std::vector<double> init = model->parameter_init();
  const std::vector<qx::inference::Bound> bounds = model->parameter_bounds();
  for (auto _ : state) {
    qx::inference::ModelObjective<qx::inference::HistFactoryModel> objective(*model, false);
    Blind hidden(objective);
    KinksOnly kinks_only(objective);
    ObjectiveFunction& used = declared == Declared::None        ? static_cast<ObjectiveFunction&>(hidden)
                              : declared == Declared::KinksOnly ? static_cast<ObjectiveFunction&>(kinks_only)
                                                                : static_cast<ObjectiveFunction&>(objective);
    auto minimum = qx::inference::minimize_bounded(qx::inference::OptimizerConfig{}, used, init, bounds);
    if (!minimum) {
      state.SkipWithError(minimum.error().to_string().c_str());
      return;
    }
    last = std::move(*minimum);
  }
  state.counters["params"] = static_cast<double>(model->dim());
  state.counters["n_iter"] = static_cast<double>(last.n_iter);
  state.counters["n_fev"] = static_cast<double>(last.n_fev);
  state.counters["n_gev"] = static_cast<double>(last.n_gev);
  state.counters["twice_nll"] = 2.0 * last.fval;
  state.counters["converged"] = last.converged ? 1.0 : 0.0;
}

void BM_Minimum(benchmark::State& state, const std::string& path, bool root_codes, Declared declared) {
  auto text = qx::core::read_file_text(path);
  if (!text) {
    state.SkipWithError("workspace absent");
    return;
  }
  minimum_of(state, *text, root_codes, declared);
}

void BM_KinkSweep(benchmark::State& state, bool root_codes, bool near) {
  minimum_of(state, qx::inference::bench::kink_sweep_workspace(static_cast<int>(state.range(0)), near), root_codes, Declared::All);
}
BENCHMARK_CAPTURE(BM_KinkSweep, ksweep_pyhf, false, false)
    ->Arg(50)
    ->Arg(100)
    ->Arg(200)
    ->Arg(300)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_KinkSweep, ksweep_near_pyhf, false, true)
    ->Arg(100)
    ->Arg(300)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_KinkSweep, ksweep_smooth, true, false)
    ->Arg(300)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

const std::string kWs79 = std::string(TARVELIN_REFERENCE_DIR) + "/scale/ws_79_100x40x10.json";
BENCHMARK_CAPTURE(BM_Minimum, ws_79_pyhf, kWs79, false, Declared::All)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_Minimum, ws_79_pyhf_blind, kWs79, false, Declared::None)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_Minimum, ws_79_root, kWs79, true, Declared::All)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_Minimum, ws_79_root_kinks_only, kWs79, true, Declared::KinksOnly)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_Minimum, ws_79_root_blind, kWs79, true, Declared::None)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

const std::string kWs247 = std::string(TARVELIN_REFERENCE_DIR) + "/minima/ws_247_6x5x3.json";
const std::string kTwoBasins = std::string(TARVELIN_SOURCE_DIR) + "/tests/cli/fixtures/joint_minima/two_basins.json";
BENCHMARK_CAPTURE(BM_Minimum, ws_247_pyhf, kWs247, false, Declared::All)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Minimum, ws_247_pyhf_blind, kWs247, false, Declared::None)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Minimum, two_basins_pyhf, kTwoBasins, false, Declared::All)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Minimum, two_basins_pyhf_blind, kTwoBasins, false, Declared::None)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Minimum, two_basins_root, kTwoBasins, true, Declared::All)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Minimum, two_basins_root_blind, kTwoBasins, true, Declared::None)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
