// The metrics document "tarvelin_metrics_v0" as a generic JSON value (keys
// in ascending byte order): the envelope every --json-metrics document
// shares, around a command's own key figures.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/json/value.hpp"

namespace qx::cli::documents {

// Who wrote the document, and when.
struct MetricsEnvelope {
  std::string_view command;
  std::uint64_t threads = 0;
  bool parity = false;
  std::uint64_t created_unix_ms = 0;
};

// The envelope around `metrics`: "timing" holds "wall_time_s" (null when not
// finite) and, when `extra_timing` is an object, each of its members.
core::json::Value metrics_envelope_json(const MetricsEnvelope& envelope, double wall_time_s,
                                        core::json::Value extra_timing, core::json::Value metrics);

}  // namespace qx::cli::documents
