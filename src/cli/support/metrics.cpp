// The metrics document: the clock reading, handed to the envelope writer.
#include "cli/support/metrics.hpp"

#include <chrono>

#include "cli/documents/metrics_envelope.hpp"

namespace qx::cli::support {

// Reads the wall clock and converts it to whole milliseconds since the epoch. The conversion
// truncates toward zero, so a clock less than one millisecond before 1970 gives 0 and passes.
core::CoreResult<std::uint64_t> unix_time_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  // The cast below would wrap a negative count: -1 would become 18446744073709551615.
  if (ms < 0) {
    return core::fail(core::CoreError::validation("system time error: second time provided was later than self"));
  }
  return static_cast<std::uint64_t>(ms);
}

core::CoreResult<core::json::Value> build_json_metrics(std::string_view command, std::uint64_t threads,
                                                       bool parity, double wall_time_s,
                                                       core::json::Value extra_timing, core::json::Value metrics) {
  auto now = unix_time_ms();
  // A clock failure ends the call here, so no document is built without a creation time.
  if (!now) return core::fail(now.error());
  return documents::metrics_envelope_json(documents::MetricsEnvelope{command, threads, parity, *now}, wall_time_s,
                                          std::move(extra_timing), std::move(metrics));
}

}  // namespace qx::cli::support
