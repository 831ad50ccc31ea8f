// The metrics envelope.
#include "cli/support/metrics.hpp"

#include <chrono>
#include <string>

#include <nlohmann/json.hpp>

#include "cli/version.hpp"
#include "core/json/values.hpp"

namespace qx::cli::support {

core::CoreResult<std::uint64_t> unix_time_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  if (ms < 0) {
    return core::fail(core::CoreError::validation("system time error: second time provided was later than self"));
  }
  return static_cast<std::uint64_t>(ms);
}

core::CoreResult<nlohmann::json> build_json_metrics(std::string_view command, std::uint64_t threads, bool parity,
                                                    double wall_time_s, nlohmann::json extra_timing,
                                                    nlohmann::json metrics) {
  nlohmann::json timing = nlohmann::json::object();
  timing["wall_time_s"] = core::json::json_f64_value(wall_time_s);
  if (extra_timing.is_object()) {
    for (auto it = extra_timing.begin(); it != extra_timing.end(); ++it) timing[it.key()] = std::move(it.value());
  }
  auto now = unix_time_ms();
  if (!now) return core::fail(now.error());

  nlohmann::json doc = nlohmann::json::object();
  doc["command"] = std::string(command);
  doc["created_unix_ms"] = *now;
  doc["degraded_flags"] = nlohmann::json::array();
  doc["device"] = "cpu";
  doc["metrics"] = std::move(metrics);
  doc["parity"] = parity;
  doc["schema_version"] = "tarvelin_metrics_v0";
  doc["status"] = nlohmann::json{{"ok", true}};
  doc["threads"] = threads;
  doc["timing"] = std::move(timing);
  doc["tool"] = "tarvelin";
  doc["tool_version"] = std::string(kVersion);
  doc["warnings"] = nlohmann::json::array();
  return doc;
}

}  // namespace qx::cli::support
