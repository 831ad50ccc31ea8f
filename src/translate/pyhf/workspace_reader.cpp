// The record declarations of the workspace document and the whole-document
// entry points.
//
// Every record refuses a key it does not declare. The keys are pyhf's
// workspace schema (1.0.0) and, in this one place, the program's own
// extensions of it:
//   - a parameter setting's "constraint" (type, rel_uncertainty): an
//     explicit constraint kind of the parameter;
//   - the "template_morphing" modifier kind (modifier_reader.cpp).
// A parameter setting's "factors", which the schema allows and pyhf reads
// nothing from, is passed over unread. The schema's "version" is "1.0.0"
// (absent or null where the program wrote a workspace without one), and its
// lists of settings hold at least one value.
#include "translate/pyhf/workspace_reader.hpp"

#include "core/json/document.hpp"
#include "core/json/value_reader.hpp"
#include "translate/pyhf/identifiers.hpp"

namespace qx::translate::pyhf {

namespace json = core::json;

namespace {

constexpr std::string_view kWorkspaceSchemaVersion = "1.0.0";

// "version": the schema's only version, or null.
bool read_version(json::Reader& r, Workspace& ws) {
  if (!json::read_value(r, ws.version)) return false;
  if (!ws.version || *ws.version == kWorkspaceSchemaVersion) return true;
  return r.fail("workspace version \"" + *ws.version + "\" is not one this reader knows (expected \"" +
                std::string(kWorkspaceSchemaVersion) + "\")");
}

// Whether the value at the reader's position is a member's, just after its
// key and colon (the object form), rather than an element of the array form.
bool after_key(const json::Reader& r) {
  const std::string_view input = r.input();
  const std::size_t from = r.last_key_end();
  if (from > r.offset() || r.offset() > input.size()) return false;
  bool colon = false;
  for (const char c : input.substr(from, r.offset() - from)) {
    if (c == ':' && !colon) {
      colon = true;
    } else if (c != ' ' && c != '\t' && c != '\n' && c != '\r') {
      return false;
    }
  }
  return colon;
}

// A list of a parameter setting: absent, or at least one value. The array
// form has no way to leave out a list before the constraint, so there an
// empty list stands for one not given.
template <class E>
json::Record<ParameterConfig>::FieldReader non_empty(std::string_view key, std::vector<E> ParameterConfig::*member) {
  return [key, member](json::Reader& r, ParameterConfig& p) {
    const bool member_form = after_key(r);
    if (!json::read_value(r, p.*member)) return false;
    if (!(p.*member).empty() || !member_form) return true;
    return r.fail("\"" + std::string(key) +
                  "\" is empty: a setting's list holds at least one value (leave the key "
                  "out to keep the default)");
  };
}

}  // namespace

const json::Record<Workspace>& json_describe(json::Tag<Workspace>) {
  static const auto r = json::record<Workspace>("struct Workspace")
                            .field("channels", &Workspace::channels)
                            .field("observations", &Workspace::observations)
                            .field("measurements", &Workspace::measurements)
                            .custom("version", json::Presence::Defaulted,
                                    [](json::Reader& r, Workspace& ws) { return read_version(r, ws); });
  return r;
}

const json::Record<Channel>& json_describe(json::Tag<Channel>) {
  static const auto r =
      json::record<Channel>("struct Channel").field("name", &Channel::name).field("samples", &Channel::samples);
  return r;
}

const json::Record<Sample>& json_describe(json::Tag<Sample>) {
  static const auto r = json::record<Sample>("struct Sample")
                            .field("name", &Sample::name)
                            .field("data", &Sample::data)
                            .field("modifiers", &Sample::modifiers);
  return r;
}

const json::Record<Observation>& json_describe(json::Tag<Observation>) {
  static const auto r = json::record<Observation>("struct Observation")
                            .field("name", &Observation::name)
                            .field("data", &Observation::data);
  return r;
}

const json::Record<Measurement>& json_describe(json::Tag<Measurement>) {
  static const auto r = json::record<Measurement>("struct Measurement")
                            .field("name", &Measurement::name)
                            .field("config", &Measurement::config);
  return r;
}

const json::Record<MeasurementConfig>& json_describe(json::Tag<MeasurementConfig>) {
  static const auto r = json::record<MeasurementConfig>("struct MeasurementConfig")
                            .field("poi", &MeasurementConfig::poi)
                            .field("parameters", &MeasurementConfig::parameters, json::defaulted);
  return r;
}

const json::Record<ParameterConfig>& json_describe(json::Tag<ParameterConfig>) {
  // Keys in the order of the identifier table: name, inits, bounds, fixed,
  // auxdata, sigmas, constraint.
  const auto& k = kParameterConfigFieldNames;
  static const auto r =
      json::record<ParameterConfig>("struct ParameterConfig")
          .field(std::string(k[0]), &ParameterConfig::name)
          .custom(std::string(k[1]), json::Presence::Defaulted, non_empty(k[1], &ParameterConfig::inits))
          .custom(std::string(k[2]), json::Presence::Defaulted, non_empty(k[2], &ParameterConfig::bounds))
          .field(std::string(k[3]), &ParameterConfig::fixed, json::defaulted)
          .custom(std::string(k[4]), json::Presence::Defaulted, non_empty(k[4], &ParameterConfig::auxdata))
          .custom(std::string(k[5]), json::Presence::Defaulted, non_empty(k[5], &ParameterConfig::sigmas))
          .field(std::string(k[6]), &ParameterConfig::constraint, json::defaulted)
          .ignored("factors", "pyhf's schema allows it and pyhf reads nothing from it");
  return r;
}

const json::Record<ConstraintSpec>& json_describe(json::Tag<ConstraintSpec>) {
  static const auto r = json::record<ConstraintSpec>("struct ConstraintSpec")
                            .field("type", &ConstraintSpec::type)
                            .field("rel_uncertainty", &ConstraintSpec::rel_uncertainty, json::defaulted);
  return r;
}

json::ReaderOptions workspace_reader_options() {
  json::ReaderOptions options;
  options.skip_counts_depth = false;
  return options;
}

namespace {

// pyhf's other document of a model, its model specification ("channels"
// and perhaps "parameters", without the data and measurements a workspace
// adds), read as a workspace fails on the first key it lacks or has; the
// message then says what the document is.
core::CoreResult<Workspace> told_if_model_spec(core::CoreResult<Workspace> read, std::string_view text) {
  if (read) return read;
  const core::JsonError* error = read.error().as_json();
  if (error == nullptr) return read;
  const std::string_view d = error->description;
  if (!d.starts_with("missing field `observations`") && !d.starts_with("missing field `measurements`") &&
      !d.starts_with("unknown key `parameters`")) {
    return read;
  }
  const auto document = json::parse_value(text);
  if (!document || !document->is_object() || !document->contains("channels") || document->contains("observations") ||
      document->contains("measurements")) {
    return read;
  }
  return core::fail(core::CoreError::json(core::JsonError{
      error->to_string() +
      ": the document has `channels` but neither `observations` nor `measurements`, so it reads as a pyhf model "
      "specification, not a workspace; a workspace also gives each channel's observed data (`observations`) and a "
      "measurement naming the POI (`measurements`)"}));
}

}  // namespace

core::CoreResult<Workspace> Workspace::deserialize(std::string_view text) {
  return told_if_model_spec(json::from_json_text<Workspace>(text, workspace_reader_options()), text);
}

core::CoreResult<Workspace> Workspace::deserialize_bytes(std::span<const std::uint8_t> bytes) {
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return told_if_model_spec(json::from_json_bytes<Workspace>(bytes, workspace_reader_options()), text);
}

}  // namespace qx::translate::pyhf
