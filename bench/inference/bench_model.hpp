// A realistic binned workspace for the benchmarks, generated
// deterministically: 10 channels x 20 bins x 6 samples with every modifier
// kind. Per channel: signal (mu, lumi, a normsys), five backgrounds with a
// shared normsys and histosys each, a per-channel staterror on all samples,
// a shapesys on the first background in every other channel, a free
// normalisation of the second background, and a shapefactor in channel 0.
#pragma once

#include <cmath>
#include <string>

#include <nlohmann/json.hpp>

#include "model/model.hpp"
#include "translate/pyhf/model_build.hpp"
#include "translate/workspace_fixture.hpp"

namespace qx::inference::bench {

// Builds a pyhf-style JSON workspace from closed-form formulas, with no random numbers, and turns
// it into a model, so equal arguments give equal inputs. Each channel accumulates its expected
// yield per bin while its samples are written, and the observations are derived from that sum
// afterwards. Modifiers that repeat a name share parameters: the signal, luminosity and background
// systematics tie the channels together, while names ending in the channel name stay local to it.
// A workspace that cannot be built ends in an exception.
inline model::HistFactoryModel realistic_model(int channels = 10, int bins = 20, int backgrounds = 5) {
  using nlohmann::json;
  json ws_channels = json::array();
  json observations = json::array();
  for (int c = 0; c < channels; ++c) {
    const std::string ch = "ch" + std::to_string(c);
    json samples = json::array();
    std::vector<double> total(bins, 0.0);
    // Stays within 0.7 and 1.3, so a yield multiplied by it remains positive.
    auto shape = [&](int s, int b) { return 1.0 + 0.3 * std::sin(0.3 * b + s + 0.7 * c); };
    {
      json data = json::array(), stat = json::array();
      for (int b = 0; b < bins; ++b) {
        const double v = 4.0 * std::exp(-0.5 * std::pow((b - 10.0) / 3.0, 2)) * (1.0 + 0.1 * c);
        data.push_back(v);
        // The 0.01 floor keeps the uncertainty from vanishing in the tails: in channel 0, bin 0
        // has v of about 0.0155 and gets about 0.0108.
        stat.push_back(0.05 * v + 0.01);
        total[b] += v;
      }
      samples.push_back({{"name", "signal"},
                         {"data", data},
                         {"modifiers",
                          {{{"name", "mu"}, {"type", "normfactor"}, {"data", nullptr}},
                           {{"name", "lumi"}, {"type", "lumi"}, {"data", nullptr}},
                           {{"name", "sig_theory"}, {"type", "normsys"}, {"data", {{"hi", 1.05}, {"lo", 0.95}}}},
                           {{"name", "stat_" + ch}, {"type", "staterror"}, {"data", stat}}}}});
    }
    for (int s = 0; s < backgrounds; ++s) {
      json data = json::array(), hi = json::array(), lo = json::array(), stat = json::array(), sys = json::array();
      for (int b = 0; b < bins; ++b) {
        const double v = (20.0 + 5.0 * s) * shape(s, b) * std::exp(-0.05 * b);
        data.push_back(v);
        // The phase is shifted by one sample here and by two for the low side, so the variations
        // change the shape as well as the yield. The high side adds 2.1% to 3.9%, the low side
        // removes 1.75% to 3.25%.
        hi.push_back(v * (1.0 + 0.03 * shape(s + 1, b)));
        lo.push_back(v * (1.0 - 0.025 * shape(s + 2, b)));
        stat.push_back(0.03 * v);
        sys.push_back(0.08 * v);
        total[b] += v;
      }
      // The spread grows with the sample index: s = 4 gives 1.10 and 0.91. The low factor stays
      // positive only up to 55 backgrounds, which matters because Code1 interpolates
      // exponentially.
      json mods = {{{"name", "bkg" + std::to_string(s) + "_norm"},
                    {"type", "normsys"},
                    {"data", {{"hi", 1.0 + 0.02 * (s + 1)}, {"lo", 1.0 - 0.018 * (s + 1)}}}},
                   {{"name", "bkg" + std::to_string(s) + "_shape"},
                    {"type", "histosys"},
                    {"data", {{"hi_data", hi}, {"lo_data", lo}}}},
                   {{"name", "stat_" + ch}, {"type", "staterror"}, {"data", stat}},
                   {{"name", "lumi"}, {"type", "lumi"}, {"data", nullptr}}};
      // With the defaults, channels 0, 2, 4, 6 and 8 carry it, adding 5 x 20 = 100 per-bin
      // parameters.
      if (s == 0 && c % 2 == 0) mods.push_back({{"name", "shapesys_" + ch}, {"type", "shapesys"}, {"data", sys}});
      if (s == 1) mods.push_back({{"name", "bkg1_free"}, {"type", "normfactor"}, {"data", nullptr}});
      if (s == 2 && c == 0) mods.push_back({{"name", "sf_ch0"}, {"type", "shapefactor"}, {"data", nullptr}});
      samples.push_back({{"name", "bkg" + std::to_string(s)}, {"data", data}, {"modifiers", mods}});
    }
    json obs = json::array();
    // Rounding gives whole counts, and the ripple of up to 4% keeps the data from matching the
    // expectation exactly.
    for (int b = 0; b < bins; ++b) obs.push_back(std::round(total[b] * (1.0 + 0.04 * std::sin(1.7 * b + c))));
    ws_channels.push_back({{"name", ch}, {"samples", samples}});
    observations.push_back({{"name", ch}, {"data", obs}});
  }
  json lumi_setting = {{"name", "lumi"}, {"auxdata", json::array({1.0})}, {"sigmas", json::array({0.02})}};
  json config = {{"poi", "mu"}, {"parameters", json::array({lumi_setting})}};
  json measurement = {{"name", "meas"}, {"config", config}};
  json ws = {{"channels", ws_channels},
             {"observations", observations},
             {"measurements", json::array({measurement})},
             {"version", "1.0.0"}};
  auto m = translate::pyhf::model_from_workspace(translate::pyhf::testing::workspace_from_json(ws),
                                                 model::NormSysInterp::Code1, model::HistoSysInterp::Code0);
  if (!m) throw std::runtime_error(m.error().to_string());
  // The explicit move is needed because the model sits inside the result object, so a plain return
  // would copy it.
  return std::move(*m);
}

}  // namespace qx::inference::bench
