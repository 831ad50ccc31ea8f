// Conversion of YAML values into free-form JSON values; see to_json.hpp.
#include "core/yaml/to_json.hpp"

#include <cmath>
#include <string>

#include <nlohmann/json.hpp>

#include "core/json/nlohmann_bridge.hpp"

#include "core/number_text.hpp"

namespace qx::core::yaml {

using nlohmann::json;

namespace {

CoreError conversion_error(const char* text) { return CoreError::json(JsonError{text, 0, 0}); }

CoreResult<std::string> key_text(const Value& key) {
  if (key.tag()) return fail(conversion_error("key must be a string"));
  switch (key.kind()) {
    case Value::Kind::String:
      return *key.as_string();
    case Value::Kind::Int:
      return std::to_string(*key.as_int());
    case Value::Kind::UInt:
      return std::to_string(*key.as_uint());
    case Value::Kind::Bool:
      return std::string(*key.as_bool() ? "true" : "false");
    case Value::Kind::Float:
      if (!std::isfinite(*key.as_float()))
        return fail(conversion_error("float key must be finite (got NaN or +/-inf)"));
      return format_json_f64(*key.as_float());
    case Value::Kind::Null:
    case Value::Kind::Sequence:
    case Value::Kind::Mapping:
      break;
  }
  return fail(conversion_error("key must be a string"));
}

CoreResult<json> untagged_to_json(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Null:
      return json(nullptr);
    case Value::Kind::Bool:
      return json(*v.as_bool());
    case Value::Kind::Int: {
      const std::int64_t i = *v.as_int();
      return i >= 0 ? json(static_cast<std::uint64_t>(i)) : json(i);
    }
    case Value::Kind::UInt:
      return json(*v.as_uint());
    case Value::Kind::Float:
      return std::isfinite(*v.as_float()) ? json(*v.as_float()) : json(nullptr);
    case Value::Kind::String:
      return json(*v.as_string());
    case Value::Kind::Sequence:
      return yaml_sequence_to_json_array(*v.as_sequence());
    case Value::Kind::Mapping: {
      json object = json::object();
      for (const MappingEntry& entry : *v.as_mapping()) {
        auto key = key_text(entry.key);
        if (!key) return fail(std::move(key.error()));
        auto value = yaml_to_json(entry.value);
        if (!value) return fail(std::move(value.error()));
        object[*key] = std::move(*value);  // a later equal key replaces the earlier one
      }
      return object;
    }
  }
  return json(nullptr);
}

}  // namespace

CoreResult<json> yaml_to_json(const Value& value) {
  auto converted = untagged_to_json(value);
  if (!converted || !value.tag()) return converted;
  std::string_view name = *value.tag();
  if (name.starts_with('!')) name.remove_prefix(1);
  json object = json::object();
  object["!" + std::string(name)] = std::move(*converted);
  return object;
}

CoreResult<json> yaml_sequence_to_json_array(std::span<const Value> sequence) {
  json array = json::array();
  auto& items = array.get_ref<json::array_t&>();
  items.reserve(sequence.size());
  for (const Value& element : sequence) {
    auto converted = yaml_to_json(element);
    if (!converted) return fail(std::move(converted.error()));
    items.push_back(std::move(*converted));
  }
  return array;
}

CoreResult<core::json::Value> yaml_to_value(const Value& value) {
  auto converted = yaml_to_json(value);
  if (!converted) return fail(std::move(converted.error()));
  return core::json::from_nlohmann(*converted);
}

CoreResult<core::json::Value> yaml_sequence_to_value_array(std::span<const Value> sequence) {
  auto converted = yaml_sequence_to_json_array(sequence);
  if (!converted) return fail(std::move(converted.error()));
  return core::json::from_nlohmann(*converted);
}

}  // namespace qx::core::yaml
