// Test helper: a Workspace from a JSON value of the pyhf document form, built
// by hand (independent of the document reader), for model tests.
#pragma once

#include <nlohmann/json.hpp>

#include "nlohmann_bridge.hpp"
#include "translate/pyhf/workspace.hpp"

namespace qx::translate::pyhf::testing {

// Turns a parsed JSON document into the model types by plain field access, without the checks a
// document reader would make. workspace_from_json walks channels, then samples, then modifiers,
// calls modifier_from_json for each modifier, and moves every finished child into its parent.
// Lookups on the const JSON do not insert missing keys, so required members such as "modifiers"
// must be present, even if as an empty array.
inline Modifier modifier_from_json(const nlohmann::json& j) {
  const std::string type = j.value("type", "");
  const std::string name = j.value("name", "");
  // Without "data" this is a null value, which normfactor, lumi and shapefactor never read. The
  // types below them do read it, so their documents must carry it.
  const auto& d = j.contains("data") ? j["data"] : nlohmann::json();
  if (type == "normfactor") return Modifier::NormFactor{name};
  if (type == "lumi") return Modifier::Lumi{name};
  if (type == "shapefactor") return Modifier::ShapeFactor{name};
  // The pair is ordered hi, then lo, here and in histosys; swapping the two would exchange the up
  // and down variations.
  if (type == "normsys") return Modifier::NormSys{name, {d["hi"].get<double>(), d["lo"].get<double>()}};
  if (type == "histosys") {
    return Modifier::HistoSys{name, {d["hi_data"].get<std::vector<double>>(), d["lo_data"].get<std::vector<double>>()}};
  }
  if (type == "shapesys") return Modifier::ShapeSys{name, d.get<std::vector<double>>()};
  if (type == "staterror") return Modifier::StatError{name, d.get<std::vector<double>>()};
  if (type == "template_morphing") {
    return Modifier::TemplateMorphing{name, {d.get<std::vector<std::vector<double>>>()}};
  }
  // A missing "type" reads as the empty string and also ends here, with the entire modifier object
  // kept.
  return Modifier::Unknown{core::json::from_nlohmann(j)};
}

inline Workspace workspace_from_json(const nlohmann::json& j) {
  Workspace ws;
  for (const auto& c : j["channels"]) {
    Channel ch{c["name"].get<std::string>(), {}};
    for (const auto& s : c["samples"]) {
      Sample sm{s["name"].get<std::string>(), s["data"].get<std::vector<double>>(), {}};
      for (const auto& m : s["modifiers"]) sm.modifiers.push_back(modifier_from_json(m));
      ch.samples.push_back(std::move(sm));
    }
    ws.channels.push_back(std::move(ch));
  }
  for (const auto& o : j["observations"])
    ws.observations.push_back({o["name"].get<std::string>(), o["data"].get<std::vector<double>>()});
  if (j.contains("measurements")) {
    for (const auto& m : j["measurements"]) {
      Measurement meas{m["name"].get<std::string>(), {m["config"]["poi"].get<std::string>(), {}}};
      // "parameters" may be left out, and the loop then runs over an empty array, while "config"
      // and its "poi" are required.
      for (const auto& p : m["config"].value("parameters", nlohmann::json::array())) {
        ParameterConfig pc;
        pc.name = p["name"].get<std::string>();
        if (p.contains("inits")) pc.inits = p["inits"].get<std::vector<double>>();
        if (p.contains("bounds"))
          for (const auto& b : p["bounds"]) pc.bounds.emplace_back(b[0].get<double>(), b[1].get<double>());
        pc.fixed = p.value("fixed", false);
        if (p.contains("auxdata")) pc.auxdata = p["auxdata"].get<std::vector<double>>();
        if (p.contains("sigmas")) pc.sigmas = p["sigmas"].get<std::vector<double>>();
        if (p.contains("constraint")) {
          // rel_uncertainty stays nullopt unless the document gives it, so a test can tell an
          // absent value from a zero.
          ConstraintSpec cs{p["constraint"]["type"].get<std::string>(), std::nullopt};
          if (p["constraint"].contains("rel_uncertainty"))
            cs.rel_uncertainty = p["constraint"]["rel_uncertainty"].get<double>();
          pc.constraint = cs;
        }
        meas.config.parameters.push_back(std::move(pc));
      }
      ws.measurements.push_back(std::move(meas));
    }
  }
  return ws;
}

}  // namespace qx::translate::pyhf::testing
