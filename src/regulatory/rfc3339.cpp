// RFC 3339 time stamps; see rfc3339.hpp.
#include "regulatory/rfc3339.hpp"

#include <cstdio>

namespace qx::regulatory {

namespace {

// Date and time of day down to whole seconds, and the nanoseconds past them.
std::string date_time(std::chrono::system_clock::time_point t, long long& nanos) {
  using namespace std::chrono;
  const auto ns = duration_cast<nanoseconds>(t.time_since_epoch());
  // Rounds towards the past, not towards zero, so the nanoseconds are not negative even before
  // 1970: -0.25 s becomes -1 s and 750000000 ns. The split into days floors for the same reason,
  // which keeps the time of day between 00:00:00 and 23:59:59.
  auto secs = floor<seconds>(ns);
  nanos = (ns - secs).count();
  const auto days = floor<std::chrono::days>(secs);
  const year_month_day ymd{sys_days{days}};
  const hh_mm_ss<seconds> tod{secs - days};
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<int>(tod.hours().count()), static_cast<int>(tod.minutes().count()),
                static_cast<int>(tod.seconds().count()));
  return buf;
}

}  // namespace

std::string format_rfc3339_seconds_z(std::chrono::system_clock::time_point t) {
  long long nanos = 0;
  // The nanoseconds are computed but not used here, which is what drops the fraction.
  return date_time(t, nanos) + "Z";
}

std::string format_rfc3339_offset(std::chrono::system_clock::time_point t) {
  long long nanos = 0;
  std::string out = date_time(t, nanos);
  if (nanos != 0) {
    char frac[32];
    // The coarsest unit is tried first, because whole milliseconds would also pass the microsecond
    // test: 250000000 ns gives ".250", 250500000 ns gives ".250500".
    if (nanos % 1000000 == 0) {
      std::snprintf(frac, sizeof frac, ".%03lld", nanos / 1000000);
    } else if (nanos % 1000 == 0) {
      std::snprintf(frac, sizeof frac, ".%06lld", nanos / 1000);
    } else {
      std::snprintf(frac, sizeof frac, ".%09lld", nanos);
    }
    out += frac;
  }
  return out + "+00:00";
}

}  // namespace qx::regulatory
