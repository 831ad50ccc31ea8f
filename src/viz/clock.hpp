// The creation time of the meta blocks: the system clock read once per build,
// in whole milliseconds since 1970-01-01T00:00:00 UTC (truncated).
#pragma once

#include <chrono>

#include "core/error.hpp"
#include "viz/records/meta.hpp"

namespace qx::viz {

// The current time; a clock that reads earlier than the epoch gives the
// Computation error "system time error: second time provided was later than
// self".
core::CoreResult<u128> unix_time_ms();

// The same for a given clock reading.
core::CoreResult<u128> unix_time_ms_at(std::chrono::system_clock::time_point t);

// Test seam: replaces the clock that unix_time_ms reads (nullptr restores the
// system clock) and returns the previous one. Not thread-safe; tests only.
using ClockSource = std::chrono::system_clock::time_point (*)();
ClockSource set_clock_source_for_testing(ClockSource source);

}  // namespace qx::viz
