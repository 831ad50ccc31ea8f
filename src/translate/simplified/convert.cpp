// Conversion into a pyhf-style workspace; see convert.hpp.
#include "translate/simplified/convert.hpp"

#include <unordered_map>

#include "translate/simplified/factorize.hpp"
#include "translate/simplified/validate.hpp"

namespace qx::translate::simplified {

namespace {

// Validates a simplified document, settles on one list of basis components, groups the bin
// positions by channel, and then builds one pyhf channel per group. The per-bin vectors of the
// document are parallel, so the same position list picks a channel's share of signal, background,
// observed counts and component shifts. A single measurement then carries the POI settings.
// Positions index the vectors unchecked, which relies on the validation at the start.
std::vector<double> gather(const std::vector<double>& values, const std::vector<std::size_t>& positions) {
  std::vector<double> out;
  out.reserve(positions.size());
  for (const std::size_t p : positions) out.push_back(values[p]);
  return out;
}

}  // namespace

core::CoreResult<pyhf::Workspace> simplified_to_workspace(const SimplifiedLikelihoodWorkspace& ws) {
  if (auto ok = validate_simplified_workspace(ws); !ok) return core::fail(ok.error());

  std::vector<SimplifiedBasisComponent> factorized;
  // Points either into the document or at the local vector above, which therefore has to live
  // until the channel loop is done.
  const std::vector<SimplifiedBasisComponent>* components = nullptr;
  if (const auto* basis = ws.uncertainty_model.basis()) {
    components = &basis->components;
  } else {
    auto f = factorize_workspace_covariance(ws);
    if (!f) return core::fail(f.error());
    factorized = std::move(f->components);
    components = &factorized;
  }

  // Channel order from first appearance; the map only serves the lookups.
  std::vector<std::string> order;
  std::unordered_map<std::string, std::vector<std::size_t>> positions;
  for (std::size_t i = 0; i < ws.bins.size(); ++i) {
    // The entry is created on first sight of a channel and reused after that: bins SR, CR, SR give
    // SR the positions 0 and 2, and CR the position 1.
    auto [it, inserted] = positions.try_emplace(ws.bins[i].channel);
    if (inserted) order.push_back(ws.bins[i].channel);
    it->second.push_back(i);
  }

  pyhf::Workspace out;
  for (const std::string& name : order) {
    const std::vector<std::size_t>& at = positions.at(name);
    pyhf::Channel channel;
    channel.name = name;
    if (ws.signal_nominal) {
      pyhf::Sample signal;
      signal.name = "signal";
      signal.data = gather(*ws.signal_nominal, at);
      signal.modifiers.push_back(pyhf::Modifier::NormFactor{ws.poi.name, std::nullopt});
      channel.samples.push_back(std::move(signal));
    }
    pyhf::Sample background;
    background.name = "total_background";
    background.data = gather(ws.background_nominal, at);
    background.modifiers.reserve(components->size());
    for (const auto& c : *components) {
      // The same component name appears in each channel, with the high and low templates cut to
      // that channel's bins.
      background.modifiers.push_back(
          pyhf::Modifier::HistoSys{c.name, pyhf::HistoSysData{gather(c.hi, at), gather(c.lo, at)}});
    }
    channel.samples.push_back(std::move(background));
    out.channels.push_back(std::move(channel));
    out.observations.push_back(pyhf::Observation{name, gather(ws.observed, at)});
  }

  pyhf::ParameterConfig poi;
  poi.name = ws.poi.name;
  poi.inits = {ws.poi.init};
  poi.bounds = {ws.poi.bounds};
  poi.fixed = false;
  pyhf::Measurement measurement;
  measurement.name = "SimplifiedLikelihood";
  measurement.config.poi = ws.poi.name;
  measurement.config.parameters.push_back(std::move(poi));
  out.measurements.push_back(std::move(measurement));
  // The version holds the simplified schema's identifier, not a pyhf version number.
  out.version = std::string(kSimplifiedSchemaVersion);
  return out;
}

}  // namespace qx::translate::simplified
