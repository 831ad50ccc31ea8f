// Simplified likelihoods, each beside its floor:
//
// - factorize_simplified_covariance of a full-rank 500 x 500 covariance
//   against Eigen's SelfAdjointEigenSolver (with eigenvectors) on the same
//   matrix; tools/reference/simplified/eigh_timing.py times numpy's eigh on
//   it for comparison;
// - the derivation's finite-difference Jacobian and J C J^T for 50 nuisance
//   parameters of a 1000-bin model, with 200 (two signal regions) or all
//   1000 bins selected, against the 2m expected-data calls of the central
//   differences;
// - loading a 1000-bin, 50-component document into a model (read, validate,
//   convert, build) against loading the equivalent pyhf workspace (read,
//   build).
//
//   simplified_bench --benchmark_min_time=2
#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <vector>

#include <Eigen/Eigenvalues>
#include <nlohmann/json.hpp>

#include "core/json/writer.hpp"
#include "model/model.hpp"
#include "translate/pyhf/model_build.hpp"
#include "translate/pyhf/workspace.hpp"
#include "translate/simplified/convert.hpp"
#include "translate/simplified/derive.hpp"
#include "translate/simplified/factorize.hpp"

namespace {

namespace pyhf = qx::translate::pyhf;
namespace sl = qx::translate::simplified;

// A deterministic value in [-0.5, 0.5) (the same formula as eigh_timing.py).
double noise(int i, int j) {
  // The sine is blown up by a large factor so that neighbouring (i, j) pairs end up with unrelated
  // fractional parts.
  const double x = std::sin(i * 12.9898 + j * 78.233) * 43758.5453;
  // Subtracting the floor, unlike truncation, leaves a fraction in [0, 1) for negative x too: x =
  // -2.3 has floor -3, fraction 0.7 and result 0.2.
  return x - std::floor(x) - 0.5;
}

// C = A A^T / n + 0.01 I with A(i, j) = noise(i, j).
sl::Rows covariance(int n) {
  Eigen::MatrixXd a(n, n);
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) a(i, j) = noise(i, j);
  }
  const Eigen::MatrixXd c = a * a.transpose() / n + 0.01 * Eigen::MatrixXd::Identity(n, n);
  sl::Rows rows(n, std::vector<double>(n));
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) rows[i][j] = c(i, j);
  }
  return rows;
}

// The matrix and the nominal yields are built before the loop, so that only the factorization is
// timed.
void BM_FactorizeCovariance(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const sl::Rows c = covariance(n);
  // The entries of A are at most 0.5 in size, so a diagonal element of C is at most 0.25 + 0.01 =
  // 0.26. One standard deviation is then about 0.51 or less, tiny beside a nominal of 1000.
  const std::vector<double> nominal(n, 1000.0);
  for (auto _ : state) {
    auto f = sl::factorize_simplified_covariance(nominal, c, std::nullopt, 1.0, std::nullopt, "sl_np_");
    if (!f) state.SkipWithError(f.error().to_string().c_str());
    benchmark::DoNotOptimize(f);
  }
}
BENCHMARK(BM_FactorizeCovariance)->Arg(500)->Unit(benchmark::kMillisecond);

// Starts from the same covariance(n) as BM_FactorizeCovariance and copies it back into an Eigen
// matrix before timing starts, so the copy does not count towards the floor.
void BM_EigenDecompositionFloor(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const sl::Rows rows = covariance(n);
  Eigen::MatrixXd c(n, n);
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) c(i, j) = rows[i][j];
  }
  for (auto _ : state) {
    // The constructor runs the whole decomposition. Building the solver anew in each iteration
    // also counts the allocation of its storage.
    Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> solver(c, Eigen::ComputeEigenvectors);
    benchmark::DoNotOptimize(solver.eigenvalues().data());
  }
}
// The size must stay equal to the one given to BM_FactorizeCovariance, or the two times no longer
// compare.
BENCHMARK(BM_EigenDecompositionFloor)->Arg(500)->Unit(benchmark::kMillisecond);

constexpr int kBins = 1000;
constexpr int kNuisances = 50;
constexpr int kChannels = 10;
// Integer division: kBins has to be a multiple of kChannels, or the channels together would hold
// fewer than kBins bins.
constexpr int kChannelBins = kBins / kChannels;

// Ten channels of 100 bins: a signal, and a background with one histosys and
// one normsys per group of five nuisance parameters.
pyhf::Workspace derivation_workspace() {
  pyhf::Workspace ws;
  for (int c = 0; c < kChannels; ++c) {
    pyhf::Channel ch;
    ch.name = "ch" + std::to_string(c);
    std::vector<double> sig(kChannelBins), bkg(kChannelBins), obs(kChannelBins);
    for (int b = 0; b < kChannelBins; ++b) {
      sig[b] = 2.0 + 0.01 * b;
      // The channel index shifts the phase, so the channels differ in shape while the yields stay
      // between 97 and 103.
      bkg[b] = 100.0 + 3.0 * std::sin(0.1 * b + c);
      obs[b] = std::round(bkg[b] + sig[b]);
    }
    ch.samples.push_back({"signal", sig, {pyhf::Modifier::NormFactor{"mu", std::nullopt}}});
    pyhf::Sample background{"background", bkg, {}};
    for (int k = 0; k < kNuisances; ++k) {
      // Channels 0 and 5, for example, leave out k = 0, 5, ..., 45 and carry the other 40. Each k
      // still appears in eight of the ten channels, so none is lost from the model.
      if (k % 5 == c % 5) continue;  // each channel carries four fifths of them
      // Even k give a histosys "h<k>" and odd k a normsys "n<k>". A name repeated in several
      // channels means one shared parameter in pyhf, so the total stays at 50 instead of growing
      // with the channels.
      if (k % 2 == 0) {
        std::vector<double> hi(kChannelBins), lo(kChannelBins);
        for (int b = 0; b < kChannelBins; ++b) {
          // b + 100 * c numbers the bins across channels, so the same k gets a different pattern
          // in each. The factor in brackets lies between 0.75 and 1.25, which makes the shift 1.5%
          // to 2.5% of the background.
          const double shift = 0.02 * bkg[b] * (1.0 + 0.5 * noise(k, b + 100 * c));
          hi[b] = bkg[b] + shift;
          lo[b] = bkg[b] - 0.8 * shift;
        }
        background.modifiers.push_back(pyhf::Modifier::HistoSys{"h" + std::to_string(k), {hi, lo}});
      } else {
        background.modifiers.push_back(pyhf::Modifier::NormSys{"n" + std::to_string(k), {1.03, 0.98}});
      }
    }
    ch.samples.push_back(std::move(background));
    ws.channels.push_back(std::move(ch));
    ws.observations.push_back({"ch" + std::to_string(c), obs});
  }
  ws.measurements.push_back({"m", {"mu", {}}});
  return ws;
}

// Inputs shared by the Jacobian benchmark and its floor. `nuisances` holds indices into `point`,
// `flat` holds bin indices counted across channels, and the rows and columns of `cov` follow the
// order of `nuisances`, not that of `point`.
struct JacobianSetup {
  qx::model::HistFactoryModel model;
  std::vector<double> point;
  std::vector<std::size_t> nuisances;
  std::vector<std::size_t> flat;
  sl::Rows cov;

  // The model has to be built first, since the length of `point`, the index of the parameter of
  // interest and the list of nuisances are all taken from it.
  explicit JacobianSetup(int selected_channels) {
    model = *qx::translate::pyhf::model_from_workspace(derivation_workspace(), qx::model::NormSysInterp::Code4,
                                                       qx::model::HistoSysInterp::Code4p);
    point = model.parameter_init();
    for (std::size_t i = 0; i < point.size(); ++i) {
      // The parameter of interest is held fixed, so it gets no Jacobian column.
      if (i == *model.poi_index()) continue;
      // Moves each nuisance parameter off its initial value, to somewhere between -0.15 and 0.15.
      point[i] = 0.3 * noise(static_cast<int>(i), 7);
      nuisances.push_back(i);
    }
    // With mu at zero the signal, which is scaled by it, contributes nothing to the expected
    // yields.
    point[*model.poi_index()] = 0.0;
    // Two channels select the indices 0 to 199, ten select 0 to 999.
    for (std::size_t k = 0; k < static_cast<std::size_t>(selected_channels * kChannelBins); ++k) flat.push_back(k);
    cov.assign(nuisances.size(), std::vector<double>(nuisances.size(), 0.0));
    for (std::size_t i = 0; i < nuisances.size(); ++i) {
      // Unit variances, with off-diagonal entries of at most 0.1 * 0.5 * 0.2 = 0.01 in size.
      for (std::size_t j = 0; j < nuisances.size(); ++j) cov[i][j] = i == j ? 1.0 : 0.1 * noise(i, j) * 0.2;
    }
  }
};

void BM_JacobianAndPropagation(benchmark::State& state) {
  const JacobianSetup s(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto j = sl::finite_difference_jacobian(s.model, s.point, s.nuisances, s.flat, 1e-4, 1e-6);
    auto c = sl::propagate_covariance(*j, s.cov);
    benchmark::DoNotOptimize(c);
  }
  state.counters["nuisances"] = static_cast<double>(s.nuisances.size());
  state.counters["bins"] = static_cast<double>(s.flat.size());
}
// The argument counts selected channels, not bins: 2 means 200 bins and 10 means all 1000.
BENCHMARK(BM_JacobianAndPropagation)->Arg(2)->Arg(10)->Unit(benchmark::kMillisecond);

void BM_ExpectedDataFloor(benchmark::State& state) {
  const JacobianSetup s(kChannels);
  std::vector<double> shifted = s.point;
  for (auto _ : state) {
    for (const std::size_t v : s.nuisances) {
      // Two calls for each of the 50 nuisance parameters, so one iteration makes 100 expected-data
      // calls.
      for (const double d : {1e-6, -1e-6}) {
        shifted[v] = s.point[v] + d;
        auto e = s.model.expected_data(shifted);
        benchmark::DoNotOptimize(e);
        // Put back before the next step, so that one parameter at a time is displaced.
        shifted[v] = s.point[v];
      }
    }
  }
}
BENCHMARK(BM_ExpectedDataFloor)->Unit(benchmark::kMillisecond);

// A basis document of kBins bins in ten channels with kNuisances components.
sl::SimplifiedLikelihoodWorkspace big_document() {
  sl::SimplifiedLikelihoodWorkspace ws;
  ws.schema_version = std::string(sl::kSimplifiedSchemaVersion);
  ws.metadata = {"bench", "bench-1", "basis", "none", std::nullopt};
  ws.poi = {"mu", 1.0, {0.0, 10.0}};
  std::vector<double> sig, bkg;
  for (int i = 0; i < kBins; ++i) {
    // Bin 257, for example, becomes "bin57" of "ch2".
    ws.bins.push_back({"ch" + std::to_string(i / kChannelBins), "bin" + std::to_string(i % kChannelBins)});
    bkg.push_back(100.0 + 3.0 * std::sin(0.1 * i) + 0.123456789);
    sig.push_back(2.0 + 0.01 * (i % 37));
    ws.observed.push_back(std::round(bkg.back()));
  }
  ws.background_nominal = bkg;
  ws.signal_nominal = sig;
  sl::SimplifiedBasisModel basis;
  for (int k = 0; k < kNuisances; ++k) {
    // Both templates start as copies of the background and are then moved apart bin by bin.
    sl::SimplifiedBasisComponent c{sl::component_name("sl_np_", k), bkg, bkg};
    for (int i = 0; i < kBins; ++i) {
      // Lies between about 0.375 and 0.625, so it is positive and `hi` stays above the nominal and
      // `lo` below it.
      const double shift = 0.5 + 0.25 * noise(k, i) + 1e-7 * i;
      c.hi[i] += shift;
      c.lo[i] -= shift;
    }
    basis.components.push_back(std::move(c));
  }
  ws.uncertainty_model = std::move(basis);
  return ws;
}

// The text is produced once before timing. Each iteration then goes the whole way from text to
// model, so parsing is part of the cost.
void BM_LoadSimplifiedDocument(benchmark::State& state) {
  const std::string text = qx::core::json::json_to_string_pretty(big_document().to_json_value());
  for (auto _ : state) {
    auto doc = sl::SimplifiedLikelihoodWorkspace::from_json(text);
    auto ws = sl::simplified_to_workspace(*doc);
    // The interpolation codes match those in BM_LoadEquivalentPyhfWorkspace, so that both
    // benchmarks ask for the same kind of model.
    auto model = qx::translate::pyhf::model_from_workspace(*ws, qx::model::NormSysInterp::Code1,
                                                           qx::model::HistoSysInterp::Code0);
    if (!model) state.SkipWithError("build failed");
    benchmark::DoNotOptimize(model);
  }
  state.counters["bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_LoadSimplifiedDocument)->Unit(benchmark::kMillisecond);

void BM_LoadEquivalentPyhfWorkspace(benchmark::State& state) {
  // Converting the same document outside the loop gives both benchmarks the same content. Here the
  // conversion is not timed, while BM_LoadSimplifiedDocument pays for it in each iteration.
  const auto ws = sl::simplified_to_workspace(big_document());
  const std::string text = qx::core::json::json_to_string_pretty(*ws->to_value());
  for (auto _ : state) {
    auto read = pyhf::Workspace::deserialize(text);
    auto model = qx::translate::pyhf::model_from_workspace(*read, qx::model::NormSysInterp::Code1,
                                                           qx::model::HistoSysInterp::Code0);
    if (!model) state.SkipWithError("build failed");
    benchmark::DoNotOptimize(model);
  }
  state.counters["bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_LoadEquivalentPyhfWorkspace)->Unit(benchmark::kMillisecond);

}  // namespace
