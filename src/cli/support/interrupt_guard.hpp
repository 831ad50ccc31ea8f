// Holding off SIGINT, SIGTERM and SIGHUP while a command puts files in place,
// so that an interrupted command can first undo what it had begun.
//
// While a guard lives, those signals (each unless it was being ignored) only
// record that they came (the handlers are installed without SA_RESTART, so
// a blocking call they interrupt returns EINTR). The command asks caught()
// between its steps, cleans up, and then calls finish(), which restores the
// earlier actions and raises the caught signal again, so the process ends
// as the signal would have ended it (a shell sees 128 + the number).
//
// One guard at a time per process; the record is process-wide.
#pragma once

#include <csignal>

namespace qx::cli::support {

class InterruptGuard {
 public:
  InterruptGuard();
  InterruptGuard(const InterruptGuard&) = delete;
  InterruptGuard& operator=(const InterruptGuard&) = delete;
  // Restores the earlier actions; a caught signal is dropped unless
  // finish() ran.
  ~InterruptGuard();

  // Whether one of the signals has come since the guard was made.
  bool caught() const;

  // Restores the earlier actions and raises the caught signal, if any.
  void finish();

 private:
  void restore();

  struct sigaction old_int_ {};
  struct sigaction old_term_ {};
  struct sigaction old_hup_ {};
  bool restored_ = false;
};

}  // namespace qx::cli::support
