// Workspace records to JSON values, member by member.
#include "cli/documents/workspace_value.hpp"

#include <variant>

#include "core/json/values.hpp"

namespace qx::cli::documents {

namespace {

namespace pyhf = translate::pyhf;
using core::json::json_array_from_f64s;
using core::json::json_f64_value;

// Builds the JSON tree of a pyhf workspace from the outside in: workspace_to_json_value joins
// three list builders, which walk their spans in input order and hand modifiers and parameters to
// the helpers here. Typed numbers pass through the core json helpers instead of going straight
// into nlohmann::json, so non-finite values get one treatment throughout. The builders share no
// state, so each list can also be built alone.
nlohmann::json held_or_null(const std::optional<nlohmann::json>& data) { return data ? *data : nlohmann::json(); }

nlohmann::json modifier_to_json(const pyhf::Modifier& m) {
  // An unknown modifier goes out as the raw JSON it was held as, with no name or type added. The
  // empty Unknown branch in the visitor is still needed: the lambda is compiled for every
  // alternative, and Unknown would otherwise fall to the last branch, which reads v.data.
  if (const auto* u = m.get_if<pyhf::Modifier::Unknown>()) return u->value;
  nlohmann::json out = nlohmann::json::object();
  out["name"] = std::string(m.name());
  out["type"] = std::string(m.type_text());
  std::visit(
      [&out](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, pyhf::Modifier::NormSys>) {
          // A braced list whose elements are all pairs starting with a string becomes a JSON
          // object, not an array: hi 1.1 and lo 0.9 give {"hi":1.1,"lo":0.9}.
          out["data"] = nlohmann::json{{"hi", json_f64_value(v.data.hi)}, {"lo", json_f64_value(v.data.lo)}};
        } else if constexpr (std::is_same_v<V, pyhf::Modifier::HistoSys>) {
          out["data"] = nlohmann::json{{"hi_data", json_array_from_f64s(v.data.hi_data)},
                                       {"lo_data", json_array_from_f64s(v.data.lo_data)}};
        } else if constexpr (std::is_same_v<V, pyhf::Modifier::ShapeSys> ||
                             std::is_same_v<V, pyhf::Modifier::StatError>) {
          out["data"] = json_array_from_f64s(v.data);
        } else if constexpr (std::is_same_v<V, pyhf::Modifier::TemplateMorphing>) {
          nlohmann::json rows = nlohmann::json::array();
          for (const auto& row : v.data.coefficients) rows.push_back(json_array_from_f64s(row));
          out["data"] = nlohmann::json{{"coefficients", std::move(rows)}};
        } else if constexpr (std::is_same_v<V, pyhf::Modifier::Unknown>) {
          // handled above
        } else {
          // The remaining kinds hold optional JSON. The key is written even when there is none, so
          // a reader finds null and not a missing "data".
          out["data"] = held_or_null(v.data);
        }
      },
      m.value);
  return out;
}

nlohmann::json parameter_to_json(const pyhf::ParameterConfig& p) {
  nlohmann::json out = nlohmann::json::object();
  out["name"] = p.name;
  out["fixed"] = p.fixed;
  // An empty list leaves its key out, so a setting never given and one given as empty look the
  // same in the output.
  if (!p.inits.empty()) out["inits"] = json_array_from_f64s(p.inits);
  if (!p.bounds.empty()) {
    nlohmann::json b = nlohmann::json::array();
    // Each bound becomes its own two-element array, lower end first: (0, 10) is written as [0,10].
    for (const auto& [lo, hi] : p.bounds) b.push_back(core::json::json_array_from_f64_pair(lo, hi));
    out["bounds"] = std::move(b);
  }
  if (!p.auxdata.empty()) out["auxdata"] = json_array_from_f64s(p.auxdata);
  if (!p.sigmas.empty()) out["sigmas"] = json_array_from_f64s(p.sigmas);
  if (p.constraint) {
    nlohmann::json c = nlohmann::json::object();
    c["type"] = p.constraint->type;
    if (p.constraint->rel_uncertainty) c["rel_uncertainty"] = json_f64_value(*p.constraint->rel_uncertainty);
    out["constraint"] = std::move(c);
  }
  return out;
}

}  // namespace

nlohmann::json channels_to_json(std::span<const pyhf::Channel> channels) {
  nlohmann::json out = nlohmann::json::array();
  for (const auto& c : channels) {
    nlohmann::json samples = nlohmann::json::array();
    for (const auto& s : c.samples) {
      nlohmann::json mods = nlohmann::json::array();
      for (const auto& m : s.modifiers) mods.push_back(modifier_to_json(m));
      samples.push_back(nlohmann::json{{"name", s.name}, {"data", json_array_from_f64s(s.data)}, {"modifiers", mods}});
    }
    out.push_back(nlohmann::json{{"name", c.name}, {"samples", std::move(samples)}});
  }
  return out;
}

nlohmann::json observations_to_json(std::span<const pyhf::Observation> observations) {
  nlohmann::json out = nlohmann::json::array();
  for (const auto& o : observations) out.push_back(nlohmann::json{{"name", o.name}, {"data", json_array_from_f64s(o.data)}});
  return out;
}

nlohmann::json measurements_to_json(std::span<const pyhf::Measurement> measurements) {
  nlohmann::json out = nlohmann::json::array();
  for (const auto& m : measurements) {
    nlohmann::json params = nlohmann::json::array();
    for (const auto& p : m.config.parameters) params.push_back(parameter_to_json(p));
    out.push_back(nlohmann::json{{"name", m.name}, {"config", {{"poi", m.config.poi}, {"parameters", params}}}});
  }
  return out;
}

nlohmann::json workspace_to_json_value(const pyhf::Workspace& ws) {
  // nlohmann::json sorts object keys itself, so the order of the assignments below does not show
  // in the output.
  nlohmann::json out = nlohmann::json::object();
  out["channels"] = channels_to_json(ws.channels);
  out["measurements"] = measurements_to_json(ws.measurements);
  out["observations"] = observations_to_json(ws.observations);
  out["version"] = ws.version ? nlohmann::json(*ws.version) : nlohmann::json();
  return out;
}

}  // namespace qx::cli::documents
