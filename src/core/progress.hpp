// One updating progress line on standard error for long work (toys, scans,
// rankings, limit searches, reports, bootstraps, Monte Carlo runs):
//
//   toys  1234/10000  56.7/s  elapsed 21s  left 2m35s
//
// The command layer turns the display on once, when standard error is a
// terminal (enable_for_terminal); otherwise nothing is ever written and the
// calls below cost one relaxed load. A command opens a Scope naming what it
// counts (the unit) and, where it knows it, the total; library code marks
// each finished item with step(unit) without knowing whether anything is
// shown. A scope opened inside another (the ranking inside a report) takes
// the line over, its label after the outer one's ("report: ranking"), and
// gives it back when it closes. Steps of another unit than the shown
// scope's are ignored, so a limit search made of hypotests does not count
// their toys. Scopes are opened by the command's own thread, one inside
// the other; steps may come from any thread.
//
// The line is redrawn at most every 100 ms, by whichever thread steps;
// log lines written meanwhile go above it (write_log_line), and the line is
// cleared when the scope closes. Results never depend on any of this: it
// only writes to standard error. Safe to call from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qx::core::progress {

// What a scope counts; a step counts only for a scope of the same unit.
enum class Unit { toy, scan_point, refit, limit_step, mass_point, report_step, bootstrap, trial };

// Turns the display on when `on` and file descriptor 2 is a terminal.
// Called once by the program entry; before it (and in tests) nothing shows.
void enable_for_terminal(bool on);

// True once enable_for_terminal turned the display on.
bool enabled() noexcept;

class Scope {
 public:
  // `total` 0 means unknown: the line then shows the count and the rate.
  Scope(std::string_view label, Unit unit, std::uint64_t total = 0);
  ~Scope();
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;

 private:
  bool shown_ = false;  // this scope holds the line
  bool outer_ = false;  // another scope held it before and gets it back
  // The outer scope's state while this one holds the line.
  std::string outer_label_;
  int outer_unit_ = 0;
  std::uint64_t outer_total_ = 0;
  std::uint64_t outer_done_ = 0;
  std::int64_t outer_start_ns_ = 0;
};

// Sets the total of the shown scope when it counts `unit` and its total was
// left unknown: for work whose size only the library learns.
void set_total(Unit unit, std::uint64_t total) noexcept;

// One finished item of `unit` (n of them).
void step(Unit unit, std::uint64_t n = 1) noexcept;

// Writes a finished log line (with its line feed) to standard error, above
// the progress line when one is shown.
void write_log_line(std::string_view line);

// The progress line for a count, a total (0: unknown) and the seconds
// elapsed; exposed for tests.
std::string format_line(std::string_view label, std::uint64_t done, std::uint64_t total, double seconds);

}  // namespace qx::core::progress
