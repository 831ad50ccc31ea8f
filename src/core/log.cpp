// The process-wide log subscriber; see log.hpp.
#include "core/log.hpp"

#include "core/progress.hpp"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>

#include "core/terminal_text.hpp"

namespace qx::core::log {

namespace {

// Kept as an int because a higher number means a more detailed level, which lets enabled() decide
// with one comparison. Atomic, so emit() can read it without a lock.
std::atomic<int> g_max_level{static_cast<int>(Level::Warn)};
std::atomic<bool> g_colour{false};
// Guards the sink and g_capture_applies_level as a pair. emit() holds it while the sink runs, so a
// sink must not log or call set_capture: the mutex is not recursive.
std::mutex g_capture_mu;
bool g_capture_applies_level = false;

// Made by the first line logged or capture set (a run that logs nothing
// does not build it) and never destroyed, so that a line logged while the
// process exits still finds it.
Sink& capture() {
  static Sink& sink = *new Sink;
  return sink;
}

const char* label(Level l) {
  switch (l) {
    case Level::Error:
      return "ERROR";
    case Level::Warn:
      return " WARN";
    case Level::Info:
      return " INFO";
    case Level::Debug:
      return "DEBUG";
    case Level::Trace:
      return "TRACE";
  }
  // Reached only by a value outside the enum, which a cast can produce.
  return "?????";
}

const char* colour_of(Level l) {
  switch (l) {
    case Level::Error:
      return "\x1b[31m";
    case Level::Warn:
      return "\x1b[33m";
    case Level::Info:
      return "\x1b[32m";
    case Level::Debug:
      return "\x1b[34m";
    case Level::Trace:
      return "\x1b[35m";
  }
  return "";
}

// Ends every attribute at once, not just the latest, so whatever should continue after it has to
// be set again.
constexpr const char* kReset = "\x1b[0m";
constexpr const char* kDim = "\x1b[2m";
constexpr const char* kItalic = "\x1b[3m";

std::string timestamp(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  const auto us = duration_cast<microseconds>(when.time_since_epoch()).count();
  // Floor division, so instants before 1970 still give a fraction in 0..999999.
  long long secs = us / 1000000;
  // Division truncates towards zero, so one microsecond before 1970 gives secs 0 and frac -1; the
  // correction makes them -1 and 999999, printed as 23:59:59.999999 of the day before.
  long long frac = us % 1000000;
  if (frac < 0) {
    frac += 1000000;
    secs -= 1;
  }
  const std::time_t t = static_cast<std::time_t>(secs);
  std::tm tm{};
  // Fills the caller's own tm, where gmtime would share one buffer between threads.
  gmtime_r(&t, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%06lldZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec, frac);
  return buf;
}

// Through the progress line's writer, so that a log line written while a
// progress line is shown goes above it.
void write_stderr(const std::string& line) { progress::write_log_line(line); }

}  // namespace

std::string format_line(Level level, std::chrono::system_clock::time_point when, std::string_view message,
                        std::initializer_list<Field> fields, bool colour) {
  std::string line;
  // Without colour 34 bytes precede the message, with colour 51, so 64 covers both; fields may
  // still make the line grow.
  line.reserve(64 + message.size());
  if (colour) line += kDim;
  line += timestamp(when);
  if (colour) line += kReset;
  line += ' ';
  if (colour) line += colour_of(level);
  line += label(level);
  if (colour) line += kReset;
  line += ' ';
  // Messages and fields carry names from input files: escaped, so that one
  // event stays one line and no escape sequence of theirs reaches a terminal.
  line += escape_control_characters(message);
  for (const auto& [name, value] : fields) {
    line += ' ';
    if (colour) line += kItalic;
    line += escape_control_characters(name);
    // The reset ends the italics before dimming starts; without it the "=" would be italic too.
    if (colour) {
      line += kReset;
      line += kDim;
    }
    line += '=';
    if (colour) line += kReset;
    line += escape_control_characters(value);
  }
  return line;
}

void install(Level max_level, bool colour) {
  // Two separate stores: a line logged meanwhile on another thread may pair the new level with the
  // old colour.
  g_max_level.store(static_cast<int>(max_level));
  g_colour.store(colour);
}

bool colour_from_env() {
  const char* v = std::getenv("NO_COLOR");
  return v == nullptr || *v == '\0';
}

std::expected<Level, std::string> parse_level(std::string_view text) {
  // An unsigned decimal number: optional "+", then digits only.
  std::string_view digits = text;
  // Drops one sign only, so "+" alone leaves no digits and "++3" stops at the second sign; neither
  // is numeric.
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  bool numeric = !digits.empty();
  unsigned long long n = 0;
  for (char c : digits) {
    // The bound is tested before multiplying, so n * 10 + 9 always fits and a long number cannot
    // wrap round into 1 to 5.
    if (c < '0' || c > '9' || n > (~0ULL - 9) / 10) {
      numeric = false;
      break;
    }
    n = n * 10 + static_cast<unsigned>(c - '0');
  }
  // Leading zeros pass ("03" is Info). "0" and "6" go on to the names, match none and end in the
  // error.
  if (numeric && n >= 1 && n <= 5) return static_cast<Level>(n);

  static constexpr std::pair<std::string_view, Level> kNames[] = {{"error", Level::Error},
                                                                  {"warn", Level::Warn},
                                                                  {"info", Level::Info},
                                                                  {"debug", Level::Debug},
                                                                  {"trace", Level::Trace}};
  for (const auto& [name, level] : kNames) {
    // Compares the original text, sign included, so "+warn" is refused. Only the input is folded,
    // as the table is already lower-case.
    if (name.size() != text.size()) continue;
    bool equal = true;
    for (std::size_t i = 0; i < name.size() && equal; ++i) {
      char c = text[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      equal = c == name[i];
    }
    if (equal) return level;
  }
  return std::unexpected(std::string(
      "error parsing level: expected one of \"error\", \"warn\", \"info\", \"debug\", \"trace\", or a number 1-5"));
}

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Error:
      return "error";
    case Level::Warn:
      return "warn";
    case Level::Info:
      return "info";
    case Level::Debug:
      return "debug";
    case Level::Trace:
      return "trace";
  }
  return "?";
}

// At the default Warn (2), Error (1) passes and Info (3) does not. Relaxed order suffices because
// no other data is published through this value.
bool enabled(Level level) { return static_cast<int>(level) <= g_max_level.load(std::memory_order_relaxed); }

void emit(Level level, std::string_view target, std::string_view message, std::initializer_list<Field> fields) {
  // Taken before the lock, so waiting for another thread does not shift the event's time.
  const auto now = std::chrono::system_clock::now();
  {
    std::lock_guard<std::mutex> lock(g_capture_mu);
    if (const Sink& sink = capture()) {
      if (!g_capture_applies_level || enabled(level)) {
        sink(level, target, format_line(level, now, message, fields, false));
      }
      // A set sink takes the event even when the level filter drops it, so nothing reaches
      // standard error.
      return;
    }
  }
  if (!enabled(level)) return;
  std::string line = format_line(level, now, message, fields, g_colour.load());
  line += '\n';
  write_stderr(line);
}

void set_capture(Sink sink, bool apply_level) {
  std::lock_guard<std::mutex> lock(g_capture_mu);
  // Waits for a sink call in progress, so once this returns the old sink is not called again. An
  // empty sink tests false in emit(), which then goes back to standard error.
  capture() = std::move(sink);
  g_capture_applies_level = apply_level;
}

}  // namespace qx::core::log
