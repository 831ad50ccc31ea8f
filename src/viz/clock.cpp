/*
 * Turns a clock reading into whole milliseconds since the epoch, taking it from a replaceable
 * source or, when none is set, from the system clock.
 */
#include "viz/clock.hpp"

namespace qx::viz {

namespace {
ClockSource g_source = nullptr;
}  // namespace

core::CoreResult<u128> unix_time_ms_at(std::chrono::system_clock::time_point t) {
  const auto since = t.time_since_epoch();
  if (since < std::chrono::system_clock::duration::zero()) {
    return core::fail(core::CoreError::computation("system time error: second time provided was later than self"));
  }
  // The negative case has to be gone by here, since the cast to unsigned would turn it into a huge
  // time.
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return static_cast<u128>(ms);
}

core::CoreResult<u128> unix_time_ms() {
  return unix_time_ms_at(g_source != nullptr ? g_source() : std::chrono::system_clock::now());
}

ClockSource set_clock_source_for_testing(ClockSource source) {
  const ClockSource previous = g_source;
  g_source = source;
  return previous;
}

}  // namespace qx::viz
