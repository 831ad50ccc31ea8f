/*
 * Turns single members of an artifact into keys of a JSON object under construction, failing only
 * for a creation time that does not fit.
 */
#include "viz/records/field_writers.hpp"

#include <cstdint>

#include "core/json/value_builders.hpp"
#include "viz/records/distributions_record.hpp"

namespace qx::viz {

core::CoreResult<void> serialize_created_unix_ms_field(core::json::Value& object, u128 created_unix_ms) {
  // Shifting out the low 64 bits leaves zero exactly when the value fits. 2^64 - 1 passes, 2^64
  // leaves 1 and fails; without the test the cast would silently drop the high bits.
  if ((created_unix_ms >> 64) != 0) return core::fail(core::CoreError::json(core::JsonError{"number out of range"}));
  object["created_unix_ms"] = static_cast<std::uint64_t>(created_unix_ms);
  return {};
}

void serialize_ratio_policy_field(core::json::Value& object, const RatioPolicy& policy) {
  core::json::Value o = core::json::Value::object();
  o["numerator"] = policy.numerator;
  o["denominator"] = policy.denominator;
  o["zero_policy"] = policy.zero_policy;
  object["ratio_policy"] = std::move(o);
}

core::CoreResult<void> serialize_band_envelope_field(core::json::Value& object, const std::string& key,
                                                     const std::optional<BandEnvelope>& band) {
  // Callers that want the key omitted must test the band first.
  if (!band) {
    object[key] = nullptr;
    return {};
  }
  core::json::Value o = core::json::Value::object();
  o["lo"] = core::json::f64_array(band->lo);
  o["hi"] = core::json::f64_array(band->hi);
  object[key] = std::move(o);
  return {};
}

}  // namespace qx::viz
