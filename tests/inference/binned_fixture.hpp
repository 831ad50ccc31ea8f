// Small hand-written binned workspaces for the engine's tests, built into
// HistFactory models with the pyhf interpolation codes.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "../translate/workspace_fixture.hpp"
#include "model/model.hpp"
#include "translate/pyhf/model_build.hpp"

namespace qx::inference::testing {

inline model::HistFactoryModel model_from_json_text(const std::string& text) {
  const auto ws = translate::pyhf::testing::workspace_from_json(nlohmann::json::parse(text));
  auto m = translate::pyhf::model_from_workspace(ws, model::NormSysInterp::Code1, model::HistoSysInterp::Code0);
  if (!m) throw std::runtime_error(m.error().to_string());
  return std::move(*m);
}

// Signal region of two bins: signal with mu, background with a normsys, a
// histosys and a staterror; a one-bin control region with a shapesys.
inline model::HistFactoryModel small_model() {
  return model_from_json_text(R"({
    "channels": [
      {"name": "SR", "samples": [
        {"name": "sig", "data": [5.0, 10.0], "modifiers": [{"name": "mu", "type": "normfactor", "data": null}]},
        {"name": "bkg", "data": [50.0, 40.0], "modifiers": [
          {"name": "bkg_norm", "type": "normsys", "data": {"hi": 1.1, "lo": 0.9}},
          {"name": "shape", "type": "histosys", "data": {"hi_data": [52.0, 43.0], "lo_data": [48.0, 38.0]}},
          {"name": "stat_SR", "type": "staterror", "data": [3.0, 2.5]}]}]},
      {"name": "CR", "samples": [
        {"name": "bkg", "data": [100.0], "modifiers": [
          {"name": "bkg_norm", "type": "normsys", "data": {"hi": 1.1, "lo": 0.9}},
          {"name": "cr_unc", "type": "shapesys", "data": [10.0]}]}]}],
    "observations": [{"name": "SR", "data": [58.0, 52.0]}, {"name": "CR", "data": [104.0]}],
    "measurements": [{"name": "meas", "config": {"poi": "mu", "parameters": []}}],
    "version": "1.0.0"})");
}

// One channel of `bins` bins with a staterror per bin: `bins` ranked gammas.
inline model::HistFactoryModel staterror_model(int bins) {
  nlohmann::json sig = nlohmann::json::array(), bkg = nlohmann::json::array(), unc = nlohmann::json::array(),
                 obs = nlohmann::json::array();
  for (int k = 0; k < bins; ++k) {
    sig.push_back(2.0 + 0.1 * k);
    bkg.push_back(30.0 + k);
    unc.push_back(2.0 + 0.05 * k);
    obs.push_back(32.0 + k + (k % 3));
  }
  nlohmann::json ws = {
      {"channels",
       {{{"name", "SR"},
         {"samples",
          {{{"name", "sig"},
            {"data", sig},
            {"modifiers", {{{"name", "mu"}, {"type", "normfactor"}, {"data", nullptr}}}}},
           {{"name", "bkg"},
            {"data", bkg},
            {"modifiers", {{{"name", "stat"}, {"type", "staterror"}, {"data", unc}}}}}}}}}},
      {"observations", {{{"name", "SR"}, {"data", obs}}}},
      {"measurements", {{{"name", "meas"}, {"config", {{"poi", "mu"}, {"parameters", nlohmann::json::array()}}}}}},
      {"version", "1.0.0"}};
  return model_from_json_text(ws.dump());
}

}  // namespace qx::inference::testing
