// The metrics envelope; see metrics_envelope.hpp.
#include "cli/documents/metrics_envelope.hpp"

#include <string>

#include <nlohmann/json.hpp>

#include "cli/version.hpp"
#include "core/json/values.hpp"

namespace qx::cli::documents {

nlohmann::json metrics_envelope_json(const MetricsEnvelope& envelope, double wall_time_s, nlohmann::json extra_timing,
                                     nlohmann::json metrics) {
  nlohmann::json timing = nlohmann::json::object();
  timing["wall_time_s"] = core::json::json_f64_value(wall_time_s);
  if (extra_timing.is_object()) {
    for (auto it = extra_timing.begin(); it != extra_timing.end(); ++it) timing[it.key()] = std::move(it.value());
  }
  nlohmann::json doc = nlohmann::json::object();
  doc["command"] = std::string(envelope.command);
  doc["created_unix_ms"] = envelope.created_unix_ms;
  doc["degraded_flags"] = nlohmann::json::array();
  doc["device"] = "cpu";
  doc["metrics"] = std::move(metrics);
  doc["parity"] = envelope.parity;
  doc["schema_version"] = "tarvelin_metrics_v0";
  doc["status"] = nlohmann::json{{"ok", true}};
  doc["threads"] = envelope.threads;
  doc["timing"] = std::move(timing);
  doc["tool"] = "tarvelin";
  doc["tool_version"] = std::string(kVersion);
  doc["warnings"] = nlohmann::json::array();
  return doc;
}

}  // namespace qx::cli::documents
