// UTC time stamps in the two RFC 3339 forms the documents use.
#pragma once

#include <chrono>
#include <string>

namespace qx::regulatory {

// Whole seconds (the fraction dropped, not rounded) and "Z":
// "2026-03-17T09:05:00Z".
std::string format_rfc3339_seconds_z(std::chrono::system_clock::time_point t);

// The offset "+00:00" and the fraction with 0, 3, 6 or 9 digits, the fewest
// that hold the sub-second value exactly: "2026-03-17T09:05:00.250+00:00".
std::string format_rfc3339_offset(std::chrono::system_clock::time_point t);

}  // namespace qx::regulatory
