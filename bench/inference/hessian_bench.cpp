// The uncertainty step of `tarvelin fit` at the size of the largest reference
// workspace (tests/reference/scale/ws_79_100x40x10.json, about 6,000
// parameters), stage by stage:
//
//   BM_HessianColumns  the n + 1 gradients of the finite-difference Hessian
//                      of ws_79 at its initial point, in order (arg 0) or
//                      spread over the pool (arg 1)
//   BM_InvertHessian   the inverse (LAPACK's blocked Cholesky factor and
//                      inverse, one thread) of a symmetric positive definite
//                      matrix of dimension n
//   BM_EigenCholesky   Eigen's own one-thread LLT of the same matrix, the
//                      yardstick of the factorisation alone
//
// The pool is sized once per process: run the program once per worker count,
// e.g. TARVELIN_BENCH_THREADS=1 and 6; the numbers are the same to the bit
// at any count, only the times change.
#include <benchmark/benchmark.h>

#include <Eigen/Cholesky>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/files.hpp"
#include "core/parallel.hpp"
#include "inference/hessian.hpp"
#include "inference/histfactory.hpp"
#include "translate/pyhf/model_build.hpp"
#include "translate/pyhf/workspace.hpp"

namespace {

using qx::inference::HistFactoryModel;

const std::optional<HistFactoryModel>& scale_model() {
  static const std::optional<HistFactoryModel> model = []() -> std::optional<HistFactoryModel> {
    const auto path = std::filesystem::path(TARVELIN_REFERENCE_DIR) / "scale" / "ws_79_100x40x10.json";
    auto text = qx::core::read_file_text(path);
    if (!text) return std::nullopt;
    auto ws = qx::translate::pyhf::Workspace::deserialize(*text);
    if (!ws) return std::nullopt;
    auto m = qx::translate::pyhf::model_from_workspace(*ws, qx::model::NormSysInterp::Code4,
                                                       qx::model::HistoSysInterp::Code4p);
    if (!m) return std::nullopt;
    return std::move(*m);
  }();
  return model;
}

void BM_HessianColumns(benchmark::State& state) {
  const auto& model = scale_model();
  if (!model) {
    state.SkipWithError("reference workspace ws_79 absent");
    return;
  }
  const auto columns =
      state.range(0) == 0 ? qx::inference::HessianColumns::InOrder : qx::inference::HessianColumns::Concurrent;
  const std::vector<double> x = model->parameter_init();
  std::vector<std::size_t> all(x.size());
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
  const auto prepared = model->prepare_nll();
  for (auto _ : state) {
    auto h = qx::inference::numerical_hessian_over(qx::inference::detail::hessian_gradients(prepared, *model), x, all,
                                                   columns);
    benchmark::DoNotOptimize(h);
  }
  state.counters["n"] = static_cast<double>(x.size());
  state.counters["workers"] = qx::core::pool_size();
}
BENCHMARK(BM_HessianColumns)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// A well-conditioned symmetric positive definite matrix of dimension n,
// cheap to build: 2 on the diagonal plus 0.5 / (1 + (i - j)^2), diagonally
// dominant (condition number below 9). Its factor and inverse fall off
// from the diagonal slowly, as a fit's do; those of a matrix that falls off
// geometrically (0.9^|i - j|) underflow to subnormal numbers far from the
// diagonal, whose arithmetic is many times slower, and would time that.
Eigen::MatrixXd spd_matrix(Eigen::Index n) {
  Eigen::MatrixXd h(n, n);
  for (Eigen::Index j = 0; j < n; ++j) {
    for (Eigen::Index i = 0; i < n; ++i) {
      const double d = static_cast<double>(i - j);
      h(i, j) = (i == j ? 2.0 : 0.0) + 0.5 / (1.0 + d * d);
    }
  }
  return h;
}

void BM_InvertHessian(benchmark::State& state) {
  const Eigen::Index n = state.range(0);
  const Eigen::MatrixXd h = spd_matrix(n);
  std::vector<double> c;
  for (auto _ : state) benchmark::DoNotOptimize(qx::inference::invert_hessian_into(h, static_cast<std::size_t>(n), c));
  state.counters["n"] = static_cast<double>(n);
  state.counters["workers"] = qx::core::pool_size();
}
BENCHMARK(BM_InvertHessian)->Arg(2000)->Arg(6059)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_EigenCholesky(benchmark::State& state) {
  const Eigen::Index n = state.range(0);
  const Eigen::MatrixXd h = spd_matrix(n);
  for (auto _ : state) {
    Eigen::MatrixXd w = h;
    Eigen::LLT<Eigen::Ref<Eigen::MatrixXd>, Eigen::Upper> llt(w);
    benchmark::DoNotOptimize(llt.info());
  }
  state.counters["n"] = static_cast<double>(n);
}
BENCHMARK(BM_EigenCholesky)->Arg(2000)->Arg(6059)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  if (const char* t = std::getenv("TARVELIN_BENCH_THREADS")) {
    qx::core::configure_thread_pool(static_cast<unsigned>(std::atoi(t)), false);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
