// Recording SIGINT, SIGTERM and SIGHUP for a command that must clean up
// first; see interrupt_guard.hpp.
#include "cli/support/interrupt_guard.hpp"

namespace qx::cli::support {

namespace {

volatile std::sig_atomic_t g_caught = 0;

extern "C" void record_signal(int sig) { g_caught = sig; }

// Catches `sig` unless it is being ignored (a command started in the
// background by a shell without job control keeps SIGINT ignored).
void catch_signal(int sig, struct sigaction& old) {
  struct sigaction action {};
  action.sa_handler = record_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a wait for a lock ends with EINTR
  if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) return;
  sigaction(sig, &action, nullptr);
}

}  // namespace

InterruptGuard::InterruptGuard() {
  g_caught = 0;
  catch_signal(SIGINT, old_int_);
  catch_signal(SIGTERM, old_term_);
  catch_signal(SIGHUP, old_hup_);
}

InterruptGuard::~InterruptGuard() { restore(); }

bool InterruptGuard::caught() const { return g_caught != 0; }

void InterruptGuard::restore() {
  if (restored_) return;
  restored_ = true;
  sigaction(SIGINT, &old_int_, nullptr);
  sigaction(SIGTERM, &old_term_, nullptr);
  sigaction(SIGHUP, &old_hup_, nullptr);
}

void InterruptGuard::finish() {
  restore();
  const int sig = g_caught;
  g_caught = 0;
  if (sig != 0) std::raise(sig);
}

}  // namespace qx::cli::support
