// Job-wide settings on the workspace; see job_model.hpp.
#include "translate/trex/job_model.hpp"

#include <algorithm>
#include <set>
#include <string>

namespace qx::translate::trex {

// Both functions edit the workspace in place, on two sides: the modifiers of the samples and the
// parameter settings of the measurements. Entries are appended here without a look for existing
// ones, so a second call would double them.
void add_trex_luminosity(pyhf::Workspace& ws, double rel_err) {
  const std::string name(kTrexLumiName);
  for (pyhf::Channel& channel : ws.channels) {
    for (pyhf::Sample& sample : channel.samples)
      sample.modifiers.emplace_back(pyhf::Modifier::Lumi{name, std::nullopt});
  }
  if (ws.measurements.empty()) return;
  pyhf::ParameterConfig lumi;
  lumi.name = name;
  lumi.inits = {1.0};
  // A rel_err of 0.02 gives the range 0.9 to 1.1.
  lumi.bounds = {{1.0 - 5.0 * rel_err, 1.0 + 5.0 * rel_err}};
  lumi.auxdata = {1.0};
  lumi.sigmas = {rel_err};
  ws.measurements.front().config.parameters.push_back(std::move(lumi));
}

void drop_trex_systematics(pyhf::Workspace& ws) {
  std::set<std::string> kept;
  for (pyhf::Channel& channel : ws.channels) {
    for (pyhf::Sample& sample : channel.samples) {
      std::erase_if(sample.modifiers, [](const pyhf::Modifier& m) {
        return !m.is<pyhf::Modifier::NormFactor>() && !m.is<pyhf::Modifier::ShapeFactor>();
      });
      // Names are gathered over all channels before any setting is judged, since one surviving
      // modifier anywhere keeps its parameter.
      for (const pyhf::Modifier& m : sample.modifiers) kept.insert(std::string(m.name()));
    }
  }
  // A setting names a parameter, or one bin of a per-bin one ("name[k]").
  const auto names_kept = [&](const std::string& setting) {
    const std::size_t open = setting.rfind('[');
    // The full name is tried first; otherwise "g[2]" is kept through "g". The npos test also keeps
    // back() off an empty string.
    return kept.contains(setting) ||
           (open != std::string::npos && setting.back() == ']' && kept.contains(setting.substr(0, open)));
  };
  for (pyhf::Measurement& m : ws.measurements) {
    std::erase_if(m.config.parameters, [&](const pyhf::ParameterConfig& p) { return !names_kept(p.name); });
  }
}

}  // namespace qx::translate::trex
