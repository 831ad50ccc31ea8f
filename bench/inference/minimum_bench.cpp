// The minimum search alone on the workspace at scale
// (../shared/reference/scale/ws_79_100x40x10.json: about 6,000 parameters,
// 14 of them with kinks under NormSys code1 / HistoSys code0), under both
// interpolation settings: wall time of `fit_minimum`, its iterations and its
// value and gradient evaluations. The kinks a model declares are probed and
// crossed with a few evaluations each, so the gradient count stays near one
// curvature measurement (n gradients) plus the iterations'.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "core/files.hpp"
#include "inference/histfactory.hpp"
#include "translate/pyhf/model_build.hpp"
#include "translate/pyhf/workspace.hpp"

namespace {

void BM_ScaleMinimum(benchmark::State& state, bool root_codes) {
  namespace fs = std::filesystem;
  const fs::path input = fs::path(TARVELIN_REFERENCE_DIR) / "scale" / "ws_79_100x40x10.json";
  auto text = qx::core::read_file_text(input);
  if (!text) {
    state.SkipWithError("reference workspace absent");
    return;
  }
  auto ws = qx::translate::pyhf::Workspace::deserialize(*text);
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
  for (auto _ : state) {
    auto minimum = qx::inference::fit_minimum(qx::inference::OptimizerConfig{}, *model);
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
BENCHMARK_CAPTURE(BM_ScaleMinimum, ws_79_pyhf, false)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK_CAPTURE(BM_ScaleMinimum, ws_79_root, true)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
