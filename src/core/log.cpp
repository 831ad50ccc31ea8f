#include "core/log.hpp"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>

namespace qx::core::log {

namespace {

std::atomic<int> g_max_level{static_cast<int>(Level::Warn)};
std::atomic<bool> g_colour{false};
std::mutex g_capture_mu;
Sink g_capture;

const char* label(Level l) {
  switch (l) {
    case Level::Error: return "ERROR";
    case Level::Warn: return " WARN";
    case Level::Info: return " INFO";
    case Level::Debug: return "DEBUG";
    case Level::Trace: return "TRACE";
  }
  return "?????";
}

const char* colour_of(Level l) {
  switch (l) {
    case Level::Error: return "\x1b[31m";
    case Level::Warn: return "\x1b[33m";
    case Level::Info: return "\x1b[32m";
    case Level::Debug: return "\x1b[34m";
    case Level::Trace: return "\x1b[35m";
  }
  return "";
}

std::string timestamp() {
  using namespace std::chrono;
  auto now = system_clock::now();
  auto us = duration_cast<microseconds>(now.time_since_epoch()).count();
  std::time_t secs = static_cast<std::time_t>(us / 1000000);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%06lldZ", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<long long>(us % 1000000));
  return buf;
}

std::string format_line(Level level, std::string_view message, std::initializer_list<Field> fields,
                        bool colour) {
  std::string line;
  line.reserve(64 + message.size());
  if (colour) line += "\x1b[2m";
  line += timestamp();
  if (colour) line += "\x1b[0m";
  line += ' ';
  if (colour) line += colour_of(level);
  line += label(level);
  if (colour) line += "\x1b[0m";
  line += ' ';
  line += message;
  for (const auto& [name, value] : fields) {
    line += ' ';
    if (colour) line += "\x1b[3m";
    line += name;
    if (colour) line += "\x1b[0m";
    line += '=';
    line += value;
  }
  return line;
}

}  // namespace

void install(Level max_level, bool colour) {
  g_max_level.store(static_cast<int>(max_level));
  g_colour.store(colour);
}

bool enabled(Level level) { return static_cast<int>(level) <= g_max_level.load(std::memory_order_relaxed); }

void emit(Level level, std::string_view target, std::string_view message, std::initializer_list<Field> fields) {
  {
    std::lock_guard<std::mutex> lock(g_capture_mu);
    if (g_capture) {
      g_capture(level, target, format_line(level, message, fields, false));
      return;
    }
  }
  if (!enabled(level)) return;
  std::string line = format_line(level, message, fields, g_colour.load());
  line += '\n';
  // One write per line, so lines of different threads never interleave.
  const char* p = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n <= 0) break;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

void set_capture(Sink sink) {
  std::lock_guard<std::mutex> lock(g_capture_mu);
  g_capture = std::move(sink);
}

}  // namespace qx::core::log
