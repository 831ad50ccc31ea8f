// The metrics envelope; see metrics_envelope.hpp.
#include "cli/documents/metrics_envelope.hpp"

#include <string>

#include "cli/version.hpp"
#include "core/json/value_builders.hpp"

namespace qx::cli::documents {

// Assembles the envelope from its parts: the timing object is filled first, then moved into the
// document beside the caller's metrics. Both value parameters are taken by value and consumed.
// Status, device and the two empty lists are constants, not derived from the arguments.
core::json::Value metrics_envelope_json(const MetricsEnvelope& envelope, double wall_time_s,
                                        core::json::Value extra_timing, core::json::Value metrics) {
  using core::json::Value;
  Value timing = Value::object();
  timing["wall_time_s"] = core::json::f64_value(wall_time_s);
  if (extra_timing.is_object()) {
    // Runs after "wall_time_s" is set, so an extra member of that name replaces the measured time.
    for (auto& [key, member] : extra_timing.items()) timing[key] = std::move(member);
  }
  Value doc = Value::object();
  doc["command"] = std::string(envelope.command);
  doc["created_unix_ms"] = envelope.created_unix_ms;
  doc["degraded_flags"] = Value::array();
  doc["device"] = "cpu";
  doc["metrics"] = std::move(metrics);
  doc["parity"] = envelope.parity;
  doc["schema_version"] = "tarvelin_metrics_v0";
  doc["status"] = Value::object({{"ok", true}});
  doc["threads"] = envelope.threads;
  doc["timing"] = std::move(timing);
  doc["tool"] = "tarvelin";
  doc["tool_version"] = std::string(kVersion);
  doc["warnings"] = Value::array();
  return doc;
}

}  // namespace qx::cli::documents
