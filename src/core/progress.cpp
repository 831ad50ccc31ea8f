// The progress line: one scope shown at a time, redrawn by the stepping thread.
#include "core/progress.hpp"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <mutex>

#include "core/terminal.hpp"

namespace qx::core::progress {
namespace {

using Clock = std::chrono::steady_clock;

// Least time between two redraws made by step(). Opening or closing a scope and writing a log line
// draw at once, whatever this interval says.
constexpr auto kRedrawEvery = std::chrono::milliseconds(100);

std::atomic<bool> g_enabled{false};
std::atomic<bool> g_active{false};  // a scope is open and shown
// Unit of the scope on display, held as an int; step() and set_total() ignore calls made with
// another unit.
std::atomic<int> g_unit{0};
std::atomic<std::uint64_t> g_done{0};
// Steady-clock time from which step() may redraw again.
std::atomic<std::int64_t> g_next_draw_ns{0};

// Guards the shown line and every write to standard error made through here.
std::mutex g_mu;
std::string g_label;
// 0 means the total is unknown: the line then shows a bare count and no time left.
std::uint64_t g_total = 0;
Clock::time_point g_start;
bool g_line_shown = false;  // the terminal holds a progress line now

// Loops because write() may take only part of the text; an interrupted call is retried, and after
// any other failure the rest is dropped.
void write_all(std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(2, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // nowhere to report a failing write to standard error
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// Rounds to whole seconds before choosing the format, so 59.6 gives "1m00s", not "60s". From one
// hour on the seconds are cut off: 3725 gives "1h02m".
std::string duration_text(double seconds) {
  if (!std::isfinite(seconds) || seconds < 0) return "?";
  const auto s = static_cast<std::uint64_t>(std::llround(seconds));
  char buf[48];
  if (s < 60) {
    std::snprintf(buf, sizeof buf, "%llus", static_cast<unsigned long long>(s));
  } else if (s < 3600) {
    std::snprintf(buf, sizeof buf, "%llum%02llus", static_cast<unsigned long long>(s / 60),
                  static_cast<unsigned long long>(s % 60));
  } else {
    std::snprintf(buf, sizeof buf, "%lluh%02llum", static_cast<unsigned long long>(s / 3600),
                  static_cast<unsigned long long>((s % 3600) / 60));
  }
  return buf;
}

// Draws the line; g_mu is held.
void draw_locked() {
  const double seconds = std::chrono::duration<double>(Clock::now() - g_start).count();
  std::string text = "\r";
  text += format_line(g_label, g_done.load(std::memory_order_relaxed), g_total, seconds);
  // Erases what a longer previous line left to the right of the new text.
  text += "\x1b[K";
  write_all(text);
  g_line_shown = true;
}

// Needs g_mu held, as draw_locked() does.
void clear_locked() {
  if (!g_line_shown) return;
  write_all("\r\x1b[K");
  g_line_shown = false;
}

}  // namespace

void enable_for_terminal(bool on) { g_enabled.store(on && stderr_is_terminal()); }

bool enabled() noexcept { return g_enabled.load(std::memory_order_relaxed); }

// A scope opened inside another saves the outer one's state in itself and shows both labels, as in
// "outer: inner". The destructor puts that state back, so scopes must close in the reverse order
// of their opening.
Scope::Scope(std::string_view label, Unit unit, std::uint64_t total) {
  if (!enabled()) return;
  std::lock_guard<std::mutex> lock(g_mu);
  shown_ = true;
  std::string shown_label(label);
  if (g_active.load()) {
    outer_ = true;
    outer_label_ = g_label;
    outer_unit_ = g_unit.load();
    outer_total_ = g_total;
    outer_done_ = g_done.load();
    outer_start_ns_ = std::chrono::duration_cast<std::chrono::nanoseconds>(g_start.time_since_epoch()).count();
    shown_label = g_label + ": " + shown_label;
  }
  g_label = std::move(shown_label);
  g_total = total;
  g_start = Clock::now();
  g_done.store(0);
  g_unit.store(static_cast<int>(unit));
  // Due immediately, so the first step() can redraw without waiting out the interval.
  g_next_draw_ns.store(now_ns());
  g_active.store(true);
  draw_locked();
}

Scope::~Scope() {
  if (!shown_) return;
  std::lock_guard<std::mutex> lock(g_mu);
  if (!outer_) {
    clear_locked();
    g_active.store(false);
    return;
  }
  g_label = std::move(outer_label_);
  g_unit.store(outer_unit_);
  g_total = outer_total_;
  // The outer count resumes where it stood; steps counted by the inner scope are not added to it.
  g_done.store(outer_done_);
  // With its old start restored, the outer scope's elapsed time includes the time spent in the
  // inner one.
  g_start = Clock::time_point(std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(outer_start_ns_)));
  draw_locked();
}

void set_total(Unit unit, std::uint64_t total) noexcept {
  if (!g_active.load(std::memory_order_relaxed)) return;
  if (g_unit.load(std::memory_order_relaxed) != static_cast<int>(unit)) return;
  try {
    std::lock_guard<std::mutex> lock(g_mu);
    // Only fills in an unknown total; one already set stays.
    if (g_total == 0) g_total = total;
  } catch (...) {
  }
}

// Counts without taking the lock, so steps from several threads all add up even when none of them
// redraws.
void step(Unit unit, std::uint64_t n) noexcept {
  if (!g_active.load(std::memory_order_relaxed)) return;
  if (g_unit.load(std::memory_order_relaxed) != static_cast<int>(unit)) return;
  g_done.fetch_add(n, std::memory_order_relaxed);
  const std::int64_t now = now_ns();
  std::int64_t next = g_next_draw_ns.load(std::memory_order_relaxed);
  if (now < next) return;
  // One thread wins the redraw; the others go on with their work.
  if (!g_next_draw_ns.compare_exchange_strong(next, now + std::chrono::nanoseconds(kRedrawEvery).count())) return;
  try {
    // Does not wait for a thread that is drawing or logging: this redraw is skipped, and a later
    // one shows the count.
    std::unique_lock<std::mutex> lock(g_mu, std::try_to_lock);
    // The scope may have closed since the check at the top; drawing now would leave a stale line
    // behind.
    if (lock.owns_lock() && g_active.load()) draw_locked();
  } catch (...) {
    // Progress is advisory: a failed redraw never stops the work.
  }
}

void write_log_line(std::string_view line) {
  if (!g_active.load(std::memory_order_relaxed)) {
    write_all(line);
    return;
  }
  std::lock_guard<std::mutex> lock(g_mu);
  // Read before clear_locked(), which resets the flag.
  const bool redraw = g_line_shown;
  clear_locked();
  // The line should end in a newline, since the redraw starts with a carriage return and would
  // overwrite an unfinished one.
  write_all(line);
  if (redraw && g_active.load()) draw_locked();
}

// For label "fit", 30 of 120 done in 10 seconds, the result is "fit  30/120  3.0/s  elapsed 10s
// left 30s".
std::string format_line(std::string_view label, std::uint64_t done, std::uint64_t total, double seconds) {
  std::string line(label);
  char buf[64];
  if (total > 0) {
    std::snprintf(buf, sizeof buf, "  %llu/%llu", static_cast<unsigned long long>(done),
                  static_cast<unsigned long long>(total));
  } else {
    std::snprintf(buf, sizeof buf, "  %llu", static_cast<unsigned long long>(done));
  }
  line += buf;
  if (done > 0 && seconds > 0) {
    const double rate = static_cast<double>(done) / seconds;
    std::snprintf(buf, sizeof buf, rate >= 10 ? "  %.0f/s" : rate >= 1 ? "  %.1f/s" : "  %.2f/s", rate);
    line += buf;
  }
  line += "  elapsed ";
  line += duration_text(seconds);
  // Time left assumes the average rate so far: 10 s * 90 / 30 = 30 s. Requiring done < total also
  // keeps the unsigned subtraction from wrapping when more steps arrive than announced.
  if (total > 0 && done > 0 && done < total) {
    line += "  left ";
    line += duration_text(seconds * static_cast<double>(total - done) / static_cast<double>(done));
  }
  return line;
}

}  // namespace qx::core::progress
