// The minimiser on seeded random HistFactory models (every modifier kind, up
// to about 300 parameters), under both interpolation settings: whenever a
// fit says it converged, its projected gradient is small and no single
// coordinate step lowers the NLL; a fit that did not converge says why.
// The piecewise interpolations (NormSys code1, HistoSys code0) put kinks at
// alpha = 0, where the minimiser holds a parameter whose cost is V-shaped;
// the coordinate-step check covers those points too.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include <nlohmann/json.hpp>

#include "../../translate/workspace_fixture.hpp"
#include "core/rng/chacha.hpp"
#include "core/rng/uniform.hpp"
#include "inference/histfactory.hpp"
#include "translate/pyhf/model_build.hpp"

namespace qx::inference {
namespace {

using model::HistoSysInterp;
using model::NormSysInterp;
using nlohmann::json;

// A random workspace: 1-6 channels of 2-30 bins, 2-5 samples. The signal
// carries mu and lumi; backgrounds carry asymmetric normsys and histosys,
// lumi on some; staterror on every sample; shapesys on the first background
// of some channels; a shapefactor on the second background of channel 0 in
// some models. Observed counts are the nominal total, scattered by up to
// +-25 % and rounded. A large workspace has 6 channels of 30 bins.
json random_workspace(std::uint64_t seed, bool large) {
  core::rng::ChaCha12 rng(seed);
  auto u = [&](double lo, double hi) { return lo + (hi - lo) * core::rng::uniform01(rng); };
  auto pick = [&](int lo, int hi) { return lo + static_cast<int>(u(0.0, 1.0) * (hi - lo + 1) * 0.999999); };
  const int channels = large ? 6 : pick(1, 6);
  const bool with_shapefactor = large || u(0, 1) < 0.5;
  json ws_channels = json::array(), observations = json::array();
  for (int c = 0; c < channels; ++c) {
    const std::string ch = "ch" + std::to_string(c);
    const int bins = large ? 30 : pick(2, 30);
    const int samples = pick(2, 5);
    std::vector<double> total(bins, 0.0);
    json sample_list = json::array();
    for (int s = 0; s < samples; ++s) {
      const bool signal = s == 0;
      const double scale = signal ? u(2.0, 15.0) : u(5.0, 80.0);
      const double slope = u(-0.1, 0.1);
      json data = json::array(), hi = json::array(), lo = json::array(), stat = json::array(), sys = json::array();
      for (int b = 0; b < bins; ++b) {
        const double v = signal ? scale * std::exp(-0.5 * std::pow((b - bins / 2.0) / (1.0 + bins / 6.0), 2)) + 0.1
                                : scale * std::exp(slope * b) * u(0.8, 1.2);
        data.push_back(v);
        hi.push_back(v * (1.0 + u(0.0, 0.12)));
        lo.push_back(v * (1.0 - u(0.0, 0.12)));
        stat.push_back(v * u(0.01, 0.1));
        sys.push_back(v * u(0.02, 0.2));
        total[b] += v;
      }
      json mods = json::array();
      mods.push_back({{"name", "stat_" + ch}, {"type", "staterror"}, {"data", stat}});
      if (signal) {
        mods.push_back({{"name", "mu"}, {"type", "normfactor"}, {"data", nullptr}});
        mods.push_back({{"name", "lumi"}, {"type", "lumi"}, {"data", nullptr}});
      } else {
        const std::string k = std::to_string(s);
        mods.push_back({{"name", "norm_" + k},
                        {"type", "normsys"},
                        {"data", {{"hi", 1.0 + u(0.01, 0.2)}, {"lo", 1.0 - u(0.01, 0.2)}}}});
        mods.push_back({{"name", "shape_" + k}, {"type", "histosys"}, {"data", {{"hi_data", hi}, {"lo_data", lo}}}});
        if (u(0, 1) < 0.5) mods.push_back({{"name", "lumi"}, {"type", "lumi"}, {"data", nullptr}});
        if (s == 1 && c % 2 == 0) mods.push_back({{"name", "shapesys_" + ch}, {"type", "shapesys"}, {"data", sys}});
        if (s == 2 && c == 0 && with_shapefactor) {
          mods.push_back({{"name", "sf_" + ch}, {"type", "shapefactor"}, {"data", nullptr}});
        }
      }
      sample_list.push_back(
          {{"name", (signal ? "signal" : "bkg" + std::to_string(s))}, {"data", data}, {"modifiers", mods}});
    }
    json obs = json::array();
    for (int b = 0; b < bins; ++b) obs.push_back(std::max(0.0, std::round(total[b] * u(0.75, 1.25))));
    ws_channels.push_back({{"name", ch}, {"samples", sample_list}});
    observations.push_back({{"name", ch}, {"data", obs}});
  }
  json lumi = {{"name", "lumi"}, {"auxdata", json::array({1.0})}, {"sigmas", json::array({u(0.01, 0.1)})}};
  json measurement = {{"name", "meas"}, {"config", {{"poi", "mu"}, {"parameters", json::array({lumi})}}}};
  return {{"channels", ws_channels},
          {"observations", observations},
          {"measurements", json::array({measurement})},
          {"version", "1.0.0"}};
}

TEST(MinimiserProperties, RandomHistFactoryModels) {
  constexpr int kModels = 24;
  int converged = 0, fits = 0;
  std::size_t largest = 0;
  for (int seed = 0; seed < kModels; ++seed) {
    const json doc = random_workspace(1000 + seed, seed % 8 == 0);
    for (const bool root : {false, true}) {
      SCOPED_TRACE("seed " + std::to_string(1000 + seed) + (root ? " root" : " pyhf"));
      auto model = model_from_workspace(translate::pyhf::testing::workspace_from_json(doc),
                                        root ? NormSysInterp::Code4 : NormSysInterp::Code1,
                                        root ? HistoSysInterp::Code4p : HistoSysInterp::Code0);
      ASSERT_TRUE(model) << model.error().to_string();
      largest = std::max(largest, model->dim());
      auto r = fit_minimum(OptimizerConfig{}, *model);
      ASSERT_TRUE(r) << r.error().to_string();
      ++fits;
      if (!r->converged) {
        // A fit that gives up says so.
        EXPECT_TRUE(r->message.starts_with("Stopped without convergence") ||
                    r->message == "Maximum number of iterations reached")
            << r->message;
        continue;
      }
      ++converged;
      ASSERT_TRUE(r->final_gradient);
      double norm = 0.0;
      for (double g : *r->final_gradient) norm += g * g;
      EXPECT_LT(std::sqrt(norm), 0.05) << r->message;

      // No coordinate step of 1e-4 or 1e-2 (relative to max(1, |x|)), kept
      // inside the box, lowers the NLL by more than rounding-level noise.
      const auto bounds = model->parameter_bounds();
      auto f0 = model->nll(r->parameters);
      ASSERT_TRUE(f0);
      EXPECT_NEAR(*f0, r->fval, 1e-9 * std::fabs(*f0));
      std::vector<double> x = r->parameters;
      for (std::size_t i = 0; i < x.size(); ++i) {
        if (bounds[i].first == bounds[i].second) continue;
        for (const double rel : {1e-4, 1e-2}) {
          for (const double sign : {-1.0, 1.0}) {
            const double h = sign * rel * std::max(1.0, std::fabs(r->parameters[i]));
            x[i] = std::clamp(r->parameters[i] + h, bounds[i].first, bounds[i].second);
            auto f = model->nll(x);
            ASSERT_TRUE(f);
            EXPECT_GE(*f, *f0 - 1e-6) << "parameter " << model->parameter_names()[i] << " step " << h;
          }
        }
        x[i] = r->parameters[i];
      }
    }
  }
  // The models reach the intended size, and giving up stays the exception.
  EXPECT_GE(largest, 250u);
  EXPECT_GE(converged, fits - 2);
}

}  // namespace
}  // namespace qx::inference
