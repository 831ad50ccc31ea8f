// The process-wide log: one subscriber writing one line per event to standard
// error, "2025-01-31T09:05:07.123456Z  WARN message name=value". Library code
// logs under a module target (not printed); the command layer sets the
// maximum level once at start-up:
//
//   log::install(*log::parse_level(text), log::colour_from_env());
//
// Control characters in messages and fields (names from input files) are
// escaped, so an event is always one line and carries no escape sequence of
// its own. With colour on, the timestamp is dimmed, the level label coloured by level
// and field names set in italics (ANSI escapes, whether or not standard error
// is a terminal). Safe to call from any thread; a line is written whole with
// one write, so lines of different threads never interleave.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace qx::core::log {

enum class Level : int { Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

using Field = std::pair<std::string_view, std::string>;

// Installs the subscriber: maximum level and colour (colour is on unless
// NO_COLOR is set to a non-empty value; `colour` is that decision, see
// colour_from_env). Before any install the maximum level is Warn, no colour.
void install(Level max_level, bool colour);

// True unless the environment variable NO_COLOR is set to a non-empty value.
bool colour_from_env();

// Reads a log level: first as an unsigned decimal number (1 error, 2 warn,
// 3 info, 4 debug, 5 trace), otherwise as one of the names "error", "warn",
// "info", "debug", "trace" in any ASCII letter case. Anything else fails with
// the reason "error parsing level: expected one of \"error\", \"warn\",
// \"info\", \"debug\", \"trace\", or a number 1-5".
std::expected<Level, std::string> parse_level(std::string_view text);

// The lower-case name of a level ("warn").
std::string_view level_name(Level level);

// True when an event at `level` would be written.
bool enabled(Level level);

// Writes one event. The line is formatted whole and written with one call.
void emit(Level level, std::string_view target, std::string_view message, std::initializer_list<Field> fields = {});

inline void error(std::string_view target, std::string_view msg, std::initializer_list<Field> f = {}) {
  emit(Level::Error, target, msg, f);
}
inline void warn(std::string_view target, std::string_view msg, std::initializer_list<Field> f = {}) {
  emit(Level::Warn, target, msg, f);
}
inline void info(std::string_view target, std::string_view msg, std::initializer_list<Field> f = {}) {
  emit(Level::Info, target, msg, f);
}
inline void debug(std::string_view target, std::string_view msg, std::initializer_list<Field> f = {}) {
  emit(Level::Debug, target, msg, f);
}
inline void trace(std::string_view target, std::string_view msg, std::initializer_list<Field> f = {}) {
  emit(Level::Trace, target, msg, f);
}

// The line of one event, without the line feed: the UTC time with six
// fraction digits and "Z", the five-character level label, the message and
// the fields as name=value, separated by blanks.
std::string format_line(Level level, std::chrono::system_clock::time_point when, std::string_view message,
                        std::initializer_list<Field> fields, bool colour);

// Test hook: while set, finished lines (without colour, without the line
// feed) go to the sink instead of standard error. By default the sink sees
// every event whatever the maximum level; with `apply_level` only the events
// that would be written. Pass nullptr to clear.
using Sink = std::function<void(Level, std::string_view target, const std::string& line)>;
void set_capture(Sink sink, bool apply_level = false);

}  // namespace qx::core::log
