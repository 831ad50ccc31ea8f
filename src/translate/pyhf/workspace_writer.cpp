// The workspace writer: the sorted-key document tree and the declared-order
// text; see workspace_writer.hpp.
#include "translate/pyhf/workspace_writer.hpp"

#include <type_traits>
#include <variant>


#include "core/json/value_builders.hpp"

namespace qx::translate::pyhf {

namespace cj = core::json;

namespace {

// ------------------------------------------------------------ value tree

JsonValue f64s(const std::vector<double>& values) { return cj::f64_array(values); }

// An absent value and a held JSON null both come out as null, so this difference is not kept in
// the output.
JsonValue optional_value(const std::optional<JsonValue>& held) { return held ? *held : JsonValue(nullptr); }

// A typed modifier's object: "data", "name", "type".
JsonValue typed_modifier(std::string_view type, const std::string& name, JsonValue data) {
  JsonValue out = JsonValue::object();
  out["data"] = std::move(data);
  out["name"] = name;
  out["type"] = type;
  return out;
}

// Turns one modifier into a tree value by visiting its variant. The explicit return type lets
// branches that build different things agree on JsonValue. A new modifier kind needs a branch here
// and another in write_modifier, which writes the same content as text.
JsonValue modifier_value(const Modifier& modifier) {
  return std::visit(
      [&](const auto& alt) -> JsonValue {
        using Alt = std::remove_cvref_t<decltype(alt)>;
        const std::string_view type = modifier.type_text();
        if constexpr (std::is_same_v<Alt, Modifier::Unknown>) {
          // The held value is the whole element as it was read, including its own type and name if
          // it had any, so it is returned without the typed wrapper.
          return alt.value;
        } else if constexpr (std::is_same_v<Alt, Modifier::NormFactor> || std::is_same_v<Alt, Modifier::ShapeFactor> ||
                             std::is_same_v<Alt, Modifier::Lumi>) {
          // These kinds always get a "data" key, with null when they carry no value.
          return typed_modifier(type, alt.name, optional_value(alt.data));
        } else if constexpr (std::is_same_v<Alt, Modifier::NormSys>) {
          JsonValue data = JsonValue::object();
          data["hi"] = cj::f64_value(alt.data.hi);
          data["lo"] = cj::f64_value(alt.data.lo);
          return typed_modifier(type, alt.name, std::move(data));
        } else if constexpr (std::is_same_v<Alt, Modifier::HistoSys>) {
          JsonValue data = JsonValue::object();
          data["hi_data"] = f64s(alt.data.hi_data);
          data["lo_data"] = f64s(alt.data.lo_data);
          return typed_modifier(type, alt.name, std::move(data));
        } else if constexpr (std::is_same_v<Alt, Modifier::TemplateMorphing>) {
          JsonValue data = JsonValue::object();
          data["coefficients"] = cj::f64_matrix(alt.data.coefficients);
          return typed_modifier(type, alt.name, std::move(data));
        } else {
          // The last branch takes exactly these two: a new kind must get its own.
          static_assert(std::is_same_v<Alt, Modifier::ShapeSys> || std::is_same_v<Alt, Modifier::StatError>);
          return typed_modifier(type, alt.name, f64s(alt.data));
        }
      },
      modifier.value);
}

// Writes "name" and "fixed" always, and the other settings only when they are given. An empty list
// has to be left out: the reader refuses a present but empty "inits", "bounds", "auxdata" or
// "sigmas" in the object form. Keep the conditions equal to those in write_parameter, or the two
// outputs will differ in content.
JsonValue parameter_value(const ParameterConfig& p) {
  JsonValue out = JsonValue::object();
  out["name"] = p.name;
  if (!p.inits.empty()) out["inits"] = f64s(p.inits);
  if (!p.bounds.empty()) {
    JsonValue bounds = JsonValue::array();
    // Each pair becomes its own two-element array, low before high, so the pairs (0, 10) and (-5,
    // 5) give [[0, 10], [-5, 5]].
    for (const auto& [low, high] : p.bounds)
      bounds.push_back(JsonValue::array({cj::f64_value(low), cj::f64_value(high)}));
    out["bounds"] = std::move(bounds);
  }
  out["fixed"] = p.fixed;
  if (!p.auxdata.empty()) out["auxdata"] = f64s(p.auxdata);
  if (!p.sigmas.empty()) out["sigmas"] = f64s(p.sigmas);
  if (p.constraint) {
    JsonValue constraint = JsonValue::object();
    constraint["type"] = p.constraint->type;
    // Tested apart from the constraint itself, since a constraint may have a type and no relative
    // uncertainty; the key is then left out and not written as null.
    if (p.constraint->rel_uncertainty) {
      constraint["rel_uncertainty"] = cj::f64_value(*p.constraint->rel_uncertainty);
    }
    out["constraint"] = std::move(constraint);
  }
  return out;
}

// -------------------------------------------------------- declared order

void write_f64s(const std::vector<double>& values, cj::PrettyWriter& w) { cj::write_f64_array_pretty(values, w); }

// Text counterpart of optional_value. The caller has already written the key, so null must be
// written when nothing is held, or the key would have no value.
void write_optional_value(const std::optional<JsonValue>& held, cj::PrettyWriter& w) {
  if (held) {
    w.value_json(*held);
  } else {
    w.value_null();
  }
}

// Writes one modifier in the order type, name, data. Unknown is dealt with before the object is
// opened, because its held value is already a complete element and would otherwise end up nested
// inside a second one.
void write_modifier(const Modifier& modifier, cj::PrettyWriter& w) {
  if (const auto* unknown = modifier.get_if<Modifier::Unknown>()) {
    w.value_json(unknown->value);
    return;
  }
  w.begin_object();
  w.key("type").value_string(modifier.type_text());
  w.key("name").value_string(modifier.name());
  // The key is out before the visit, so each branch below has to write exactly one value.
  w.key("data");
  std::visit(
      [&](const auto& alt) {
        using Alt = std::remove_cvref_t<decltype(alt)>;
        // Not reached at run time, but std::visit instantiates the lambda for every alternative.
        // Without this branch Unknown would fall through to the last one and fail its
        // static_assert.
        if constexpr (std::is_same_v<Alt, Modifier::Unknown>) {
          // handled above
        } else if constexpr (std::is_same_v<Alt, Modifier::NormFactor> || std::is_same_v<Alt, Modifier::ShapeFactor> ||
                             std::is_same_v<Alt, Modifier::Lumi>) {
          write_optional_value(alt.data, w);
        } else if constexpr (std::is_same_v<Alt, Modifier::NormSys>) {
          w.begin_object();
          w.key("hi").value_f64(alt.data.hi);
          w.key("lo").value_f64(alt.data.lo);
          w.end_object();
        } else if constexpr (std::is_same_v<Alt, Modifier::HistoSys>) {
          w.begin_object();
          w.key("hi_data");
          write_f64s(alt.data.hi_data, w);
          w.key("lo_data");
          write_f64s(alt.data.lo_data, w);
          w.end_object();
        } else if constexpr (std::is_same_v<Alt, Modifier::TemplateMorphing>) {
          w.begin_object();
          w.key("coefficients").begin_array();
          // Each row is written as an array of its own inside "coefficients"; an empty matrix
          // leaves an empty array.
          for (const auto& row : alt.data.coefficients) write_f64s(row, w);
          w.end_array();
          w.end_object();
        } else {
          static_assert(std::is_same_v<Alt, Modifier::ShapeSys> || std::is_same_v<Alt, Modifier::StatError>);
          write_f64s(alt.data, w);
        }
      },
      modifier.value);
  w.end_object();
}

// Follows the same rules as parameter_value on what is left out, but the calls here also fix the
// key order: name, inits, bounds, fixed, auxdata, sigmas, constraint. That is the order in which
// the reader declares these fields, so moving a block changes the text.
void write_parameter(const ParameterConfig& p, cj::PrettyWriter& w) {
  w.begin_object();
  w.key("name").value_string(p.name);
  if (!p.inits.empty()) {
    w.key("inits");
    write_f64s(p.inits, w);
  }
  if (!p.bounds.empty()) {
    w.key("bounds").begin_array();
    for (const auto& [low, high] : p.bounds) {
      // One inner array per pair, low before high, as in parameter_value.
      w.begin_array().value_f64(low).value_f64(high).end_array();
    }
    w.end_array();
  }
  w.key("fixed").value_bool(p.fixed);
  if (!p.auxdata.empty()) {
    w.key("auxdata");
    write_f64s(p.auxdata, w);
  }
  if (!p.sigmas.empty()) {
    w.key("sigmas");
    write_f64s(p.sigmas, w);
  }
  if (p.constraint) {
    w.key("constraint").begin_object();
    w.key("type").value_string(p.constraint->type);
    if (p.constraint->rel_uncertainty) w.key("rel_uncertainty").value_f64(*p.constraint->rel_uncertainty);
    w.end_object();
  }
  w.end_object();
}

}  // namespace

// Builds the tree from the inside out: each child is completed and then moved into its parent, so
// large bin arrays are not copied again at each level. A moved-from local must not be used
// afterwards. The result type allows for an error, though no branch here returns one itself.
core::CoreResult<JsonValue> Workspace::to_value() const {
  JsonValue out = JsonValue::object();

  JsonValue channels_value = JsonValue::array();
  for (const auto& channel : channels) {
    JsonValue samples = JsonValue::array();
    for (const auto& sample : channel.samples) {
      JsonValue modifiers = JsonValue::array();
      // Modifiers keep their order and duplicates, as do samples and channels, since every list is
      // appended in sequence.
      for (const auto& modifier : sample.modifiers) modifiers.push_back(modifier_value(modifier));
      JsonValue s = JsonValue::object();
      s["name"] = sample.name;
      s["data"] = f64s(sample.data);
      s["modifiers"] = std::move(modifiers);
      samples.push_back(std::move(s));
    }
    JsonValue c = JsonValue::object();
    c["name"] = channel.name;
    c["samples"] = std::move(samples);
    channels_value.push_back(std::move(c));
  }
  out["channels"] = std::move(channels_value);

  // Observations are written as they are held; nothing here matches their names or lengths against
  // the channels.
  JsonValue observations_value = JsonValue::array();
  for (const auto& observation : observations) {
    JsonValue o = JsonValue::object();
    o["name"] = observation.name;
    o["data"] = f64s(observation.data);
    observations_value.push_back(std::move(o));
  }
  out["observations"] = std::move(observations_value);

  JsonValue measurements_value = JsonValue::array();
  for (const auto& measurement : measurements) {
    // "parameters" is written even when it is empty, unlike the lists inside a single parameter,
    // which are dropped.
    JsonValue parameters = JsonValue::array();
    for (const auto& p : measurement.config.parameters) parameters.push_back(parameter_value(p));
    JsonValue config = JsonValue::object();
    config["poi"] = measurement.config.poi;
    config["parameters"] = std::move(parameters);
    JsonValue m = JsonValue::object();
    m["name"] = measurement.name;
    m["config"] = std::move(config);
    measurements_value.push_back(std::move(m));
  }
  out["measurements"] = std::move(measurements_value);

  // A workspace without a version gets an explicit null, which read_version accepts as absent, so
  // the output can be read back.
  out["version"] = version ? JsonValue(*version) : JsonValue(nullptr);
  return out;
}


// Writes the workspace as one complete JSON value into a writer owned by the caller. Every begin
// call needs its matching end call on the same level, and the order of the key calls is the order
// in the text. Content should stay the same as in Workspace::to_value, so a field added to one
// belongs in the other.
void write_workspace(const Workspace& workspace, cj::PrettyWriter& w) {
  w.begin_object();
  w.key("channels").begin_array();
  for (const auto& channel : workspace.channels) {
    w.begin_object();
    w.key("name").value_string(channel.name);
    w.key("samples").begin_array();
    for (const auto& sample : channel.samples) {
      w.begin_object();
      w.key("name").value_string(sample.name);
      w.key("data");
      write_f64s(sample.data, w);
      w.key("modifiers").begin_array();
      // An empty list still leaves "modifiers" in place with an empty array, because the array is
      // opened before the loop.
      for (const auto& modifier : sample.modifiers) write_modifier(modifier, w);
      w.end_array();
      w.end_object();
    }
    w.end_array();
    w.end_object();
  }
  w.end_array();

  w.key("observations").begin_array();
  for (const auto& observation : workspace.observations) {
    w.begin_object();
    w.key("name").value_string(observation.name);
    w.key("data");
    write_f64s(observation.data, w);
    w.end_object();
  }
  w.end_array();

  w.key("measurements").begin_array();
  for (const auto& measurement : workspace.measurements) {
    w.begin_object();
    w.key("name").value_string(measurement.name);
    w.key("config").begin_object();
    w.key("poi").value_string(measurement.config.poi);
    // Opened without a test for emptiness, matching to_value.
    w.key("parameters").begin_array();
    for (const auto& p : measurement.config.parameters) write_parameter(p, w);
    w.end_array();
    w.end_object();
    w.end_object();
  }
  w.end_array();

  // Comes last in the text; the optional is passed on whole, so the writer handles a missing
  // version.
  w.key("version").value_optional_string(workspace.version);
  w.end_object();
}

// The writer lives only for this call, and take() hands its finished text to the caller, so it
// comes after the outermost object is closed.
std::string workspace_to_pretty_text(const Workspace& workspace) {
  cj::PrettyWriter writer;
  write_workspace(workspace, writer);
  return writer.take();
}

}  // namespace qx::translate::pyhf
