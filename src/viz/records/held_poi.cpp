// Reader and JSON value of the held-POI note.
#include "viz/records/held_poi.hpp"

#include "core/json/value_builders.hpp"
#include "viz/records/record_kit.hpp"

namespace qx::viz {

// The record is built on the first call and kept in a function static, because callers get a
// reference that must outlive the call.
const json::Record<HeldPoi>& json_describe(json::Tag<HeldPoi>) {
  static const auto r = ArtifactRecord<HeldPoi>("struct HeldPoi")
                            .field("name", &HeldPoi::name)
                            .field("value", &HeldPoi::value)
                            .field("reason", &HeldPoi::reason);
  return r.record();
}

// Keys match the field names read above. The number goes through f64_value, the text members
// directly.
core::json::Value held_poi_value(const HeldPoi& held) {
  return core::json::Value::object(
      {{"name", held.name}, {"reason", held.reason}, {"value", core::json::f64_value(held.value)}});
}

}  // namespace qx::viz
