// Runs a program with its output streams sent to /dev/null and waits for it.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace bench_support {

inline int run_quiet(std::vector<std::string> argv) {
  const pid_t pid = fork();
  if (pid == 0) {
    const int null_fd = open("/dev/null", O_RDWR);
    dup2(null_fd, 0);
    dup2(null_fd, 1);
    dup2(null_fd, 2);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Times whole runs of `argv` on a benchmark state: one run first outside the
// timing, then one per iteration; a failing run ends the benchmark with an
// error instead of a time.
template <class State>
void time_quiet_runs(State& state, const std::vector<std::string>& argv) {
  if (run_quiet(argv) != 0) {
    state.SkipWithError("tarvelin failed");
    return;
  }
  for (auto _ : state) {
    if (run_quiet(argv) != 0) {
      state.SkipWithError("tarvelin failed");
      break;
    }
  }
}

}  // namespace bench_support
