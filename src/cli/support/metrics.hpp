// The metrics document "tarvelin_metrics_v0": one envelope for every command
// that takes --json-metrics, around the command's own key figures.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/error.hpp"
#include "core/json/value.hpp"

namespace qx::cli::support {

// Builds the document: command id, thread count and parity as handed over,
// "timing" with "wall_time_s" (null when not finite) plus every member of
// `extra_timing` when it is an object, the metrics value, the creation time
// and the fixed members. Fails only when the clock lies before 1970.
core::CoreResult<core::json::Value> build_json_metrics(std::string_view command, std::uint64_t threads,
                                                       bool parity, double wall_time_s,
                                                       core::json::Value extra_timing, core::json::Value metrics);

// Milliseconds since 1970-01-01T00:00:00Z by the wall clock, or the error
// "system time error: ..." when the clock lies before the epoch.
core::CoreResult<std::uint64_t> unix_time_ms();

}  // namespace qx::cli::support
