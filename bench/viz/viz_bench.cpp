// The distributions builder on the synthetic workspace ws_21_6x15x5 (reference
// pyhf-synthetic) with a fit's uncertainties and covariance, beside the
// floor of the same expectation calls alone; and the reading of a large
// distributions artifact beside nlohmann::json's parse of the same text.
#include <benchmark/benchmark.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "core/json/writer.hpp"
#include "inference/histfactory.hpp"
#include "translate/pyhf/model_build.hpp"
#include "translate/pyhf/workspace.hpp"
#include "viz/distributions.hpp"

namespace {

using qx::model::HistFactoryModel;

// Inputs shared by the benchmarks below. observed and edges are keyed by channel name with one
// more edge than counts; init and the fit's vectors are indexed in the model's parameter order.
struct Setup {
  HistFactoryModel model;
  qx::viz::ChannelValues observed;
  qx::viz::ChannelValues edges;
  std::vector<double> init;
  qx::inference::FitResult fit;
};

const Setup& setup() {
  // Built once, on the first call, and handed out as a const reference, so the file read and the
  // fit are paid for once. A failure throws out of the initialiser, which leaves s unbuilt, and a
  // later call would try again.
  static const Setup s = [] {
    const std::string path = std::string(TARVELIN_REFERENCE_DIR) + "/pyhf-synthetic/ws_21_6x15x5.json";
    std::ifstream in(path);
    if (!in) throw std::runtime_error("reference pyhf-synthetic not found at " + path);
    std::stringstream text;
    text << in.rdbuf();
    auto ws = qx::translate::pyhf::Workspace::deserialize(text.str());
    if (!ws) throw std::runtime_error(ws.error().to_string());
    auto model = model_from_workspace(*ws, qx::model::NormSysInterp::Code4, qx::model::HistoSysInterp::Code4p);
    if (!model) throw std::runtime_error(model.error().to_string());
    // The model is moved into out here, so everything after this line reads out.model.
    Setup out{std::move(*model), {}, {}, {}, {}};
    for (const auto& [name, counts] : out.model.observed_data_by_channel()) {
      out.observed[name] = counts;
      // n counts need n + 1 edges. The bin indices serve as edges: 3 counts give 0, 1, 2, 3, bins
      // of unit width.
      std::vector<double> e(counts.size() + 1);
      for (std::size_t i = 0; i < e.size(); ++i) e[i] = static_cast<double>(i);
      out.edges[name] = e;
    }
    out.init = out.model.parameter_init();
    auto fit = qx::inference::mle_fit(qx::inference::OptimizerConfig{}, out.model);
    if (!fit) throw std::runtime_error(fit.error().to_string());
    out.fit = std::move(*fit);
    return out;
  }();
  return s;
}

void BM_DistributionsBuilder(benchmark::State& state) {
  // Fetched before the loop, so the fit behind it is not timed.
  const Setup& s = setup();
  for (auto _ : state) {
    auto art = qx::viz::build_distributions_artifact(s.model, s.observed, s.edges, s.init, s.fit.parameters,
                                                     s.fit.uncertainties, s.fit.covariance, 1, nullptr);
    if (!art) state.SkipWithError(art.error().to_string().c_str());
    benchmark::DoNotOptimize(art);
  }
}
BENCHMARK(BM_DistributionsBuilder)->Unit(benchmark::kMillisecond);

// The expectation calls of the builder alone: the two nominal points and
// both sides of every parameter with a positive prefit and postfit step.
void BM_ExpectationFloor(benchmark::State& state) {
  const Setup& s = setup();
  const auto& params = s.model.parameters();
  std::size_t calls = 0;
  for (auto _ : state) {
    // Reset in each iteration, so the counter reports the calls of one pass. With 10 parameters
    // that have a positive step at both points it is 2 + 2 * 10 * 2 = 42.
    calls = 0;
    // The points are held by address because the comparison with &s.init below is what tells the
    // prefit pass from the postfit one; copies would break it.
    for (const auto* point : {&s.init, &s.fit.parameters}) {
      auto nominal = s.model.expected_data_by_sample(*point);
      benchmark::DoNotOptimize(nominal);
      ++calls;
      std::vector<double> theta = *point;
      for (std::size_t i = 0; i < params.size(); ++i) {
        // Prefit steps are the constraint widths, and a parameter without one gets 0 and is
        // skipped. Postfit steps are the fit's uncertainties.
        const double h = point == &s.init ? params[i].constraint_sigma.value_or(0.0) : s.fit.uncertainties[i];
        if (!(std::isfinite(h) && h > 0.0)) continue;
        for (const double side : {h, -h}) {
          // Shifted from the point itself, not from the current theta, so the sides do not add up:
          // a value of 1.0 with a step of 0.1 gives 1.1, then 0.9.
          theta[i] = (*point)[i] + side;
          auto shifted = s.model.expected_data_by_sample(theta);
          benchmark::DoNotOptimize(shifted);
          ++calls;
        }
        // Put back so that only one parameter is off its nominal value at a time.
        theta[i] = (*point)[i];
      }
    }
  }
  state.counters["calls"] = static_cast<double>(calls);
}
BENCHMARK(BM_ExpectationFloor)->Unit(benchmark::kMillisecond);

// The artifact of the synthetic workspace with its channels repeated to a
// few megabytes, as written.
const std::string& large_artifact_text() {
  static const std::string text = [] {
    const Setup& s = setup();
    auto art = qx::viz::build_distributions_artifact(s.model, s.observed, s.edges, s.init, s.fit.parameters,
                                                     s.fit.uncertainties, s.fit.covariance, 1, nullptr);
    if (!art) throw std::runtime_error(art.error().to_string());
    // A separate copy, since inserting a vector's own range into itself is not allowed. It also
    // keeps the growth linear: 60 insertions leave 61 times the original channels.
    const auto base = art->channels;
    for (int copy = 0; copy < 60; ++copy) art->channels.insert(art->channels.end(), base.begin(), base.end());
    return qx::core::json::json_to_string_pretty(*art->to_value());
  }();
  return text;
}

void BM_ReadDistributionsArtifact(benchmark::State& state) {
  // Building the text, and the fit if it has not run yet, happens here, ahead of the timed loop.
  const std::string& text = large_artifact_text();
  for (auto _ : state) {
    auto art = qx::viz::DistributionsArtifact::deserialize(text);
    if (!art) state.SkipWithError(art.error().to_string().c_str());
    benchmark::DoNotOptimize(art);
  }
  // Text size times iterations gives a bytes-per-second rate, directly comparable with
  // BM_NlohmannParse on the same text.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadDistributionsArtifact)->Unit(benchmark::kMillisecond);

void BM_NlohmannParse(benchmark::State& state) {
  const std::string& text = large_artifact_text();
  for (auto _ : state) {
    // This yields only a generic JSON tree, while the benchmark above ends with a
    // DistributionsArtifact.
    auto value = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_NlohmannParse)->Unit(benchmark::kMillisecond);

}  // namespace
