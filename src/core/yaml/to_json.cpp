// Conversion of YAML values into free-form JSON values; see to_json.hpp.
#include "core/yaml/to_json.hpp"

#include <cmath>
#include <string>


#include "core/number_text.hpp"

namespace qx::core::yaml {

namespace {

// Converts a YAML tree into a JSON tree by recursion. yaml_to_value converts the payload through
// untagged_to_value and then wraps it if there is a tag; sequences and mappings call back into
// yaml_to_value for their children, so tags are handled at every depth. Mapping keys take a
// separate path through key_text, since a JSON key must be text. An error is passed up unchanged
// through each level, and the partly built result is dropped.
CoreError conversion_error(const char* text) { return CoreError::json(JsonError{text, 0, 0}); }

CoreResult<std::string> key_text(const Value& key) {
  // The tag is tested before the kind, so even a string key fails once it carries a tag.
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

CoreResult<json::Value> untagged_to_value(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Null:
      return json::Value();
    case Value::Kind::Bool:
      return json::Value(*v.as_bool());
    case Value::Kind::Int: {
      const std::int64_t i = *v.as_int();
      // The sign picks the JSON integer type, so 5 held as Int and 5 held as UInt convert alike.
      return i >= 0 ? json::Value(static_cast<std::uint64_t>(i)) : json::Value(i);
    }
    case Value::Kind::UInt:
      return json::Value(*v.as_uint());
    case Value::Kind::Float:
      return std::isfinite(*v.as_float()) ? json::Value(*v.as_float()) : json::Value();
    case Value::Kind::String:
      return json::Value(*v.as_string());
    case Value::Kind::Sequence:
      return yaml_sequence_to_value_array(*v.as_sequence());
    case Value::Kind::Mapping: {
      json::Value::Object members;
      for (const MappingEntry& entry : *v.as_mapping()) {
        // The key is converted before its value, so when both are bad the key's error is reported.
        // The integer key 1 and the string key "1" both give "1" and therefore collide.
        auto key = key_text(entry.key);
        if (!key) return fail(std::move(key.error()));
        auto value = yaml_to_value(entry.value);
        if (!value) return fail(std::move(value.error()));
        members.insert_or_assign(std::move(*key), std::move(*value));  // a later equal key replaces the earlier one
      }
      return json::Value(std::move(members));
    }
  }
  return json::Value();
}

}  // namespace

CoreResult<json::Value> yaml_to_value(const Value& value) {
  auto converted = untagged_to_value(value);
  // A failed conversion is returned as it is, without a tag wrapper.
  if (!converted || !value.tag()) return converted;
  std::string_view name = *value.tag();
  // One "!" is dropped here and one is added below, so "!Point" stays "!Point", while a tag
  // without it gains one: "tag:yaml.org,2002:binary" becomes "!tag:yaml.org,2002:binary".
  if (name.starts_with('!')) name.remove_prefix(1);
  json::Value object = json::Value::object();
  object["!" + std::string(name)] = std::move(*converted);
  return object;
}

CoreResult<json::Value> yaml_sequence_to_value_array(std::span<const Value> sequence) {
  json::Value::Array items;
  items.reserve(sequence.size());
  for (const Value& element : sequence) {
    auto converted = yaml_to_value(element);
    if (!converted) return fail(std::move(converted.error()));
    items.push_back(std::move(*converted));
  }
  return json::Value(std::move(items));
}

}  // namespace qx::core::yaml
