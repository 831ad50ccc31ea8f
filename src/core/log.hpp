// The process-wide log: one subscriber writing one line per event to standard
// error, "2025-01-31T09:05:07.123456Z  WARN message name=value". Library code
// logs under a module target (not printed); the command layer sets the
// maximum level once at start-up.
#pragma once

#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace qx::core::log {

enum class Level : int { Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

using Field = std::pair<std::string_view, std::string>;

// Installs the subscriber: maximum level and colour (colour is on unless
// NO_COLOR is set to a non-empty value; `colour` is that decision).
void install(Level max_level, bool colour);

// True when an event at `level` would be written.
bool enabled(Level level);

// Writes one event. The line is formatted whole and written with one call.
void emit(Level level, std::string_view target, std::string_view message,
          std::initializer_list<Field> fields = {});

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

// Test hook: while set, finished lines (without colour, without the line
// feed) go to the sink instead of standard error. Pass nullptr to clear.
using Sink = std::function<void(Level, std::string_view target, const std::string& line)>;
void set_capture(Sink sink);

}  // namespace qx::core::log
