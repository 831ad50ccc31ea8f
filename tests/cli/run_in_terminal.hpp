// Runs the built program with its standard error on a pseudo-terminal (and
// standard output in a file), as a user at a terminal sees it: what the
// program writes only to a terminal shows up in `err`.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "run_binary.hpp"

namespace qx::cli::testing {

inline RunResult run_tarvelin_on_terminal(const std::vector<std::string>& args,
                                          const std::vector<std::string>& env = {}) {
  RunResult result;
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return result;
  const std::string slave_name = ptsname(master);
  char out_path[] = "/tmp/tarvelin_tty_outXXXXXX";
  const int out_fd = mkstemp(out_path);
  const pid_t pid = fork();
  if (pid == 0) {
    setsid();
    const int slave = open(slave_name.c_str(), O_RDWR);
    if (slave < 0) _exit(126);
    dup2(slave, STDERR_FILENO);
    dup2(out_fd, STDOUT_FILENO);
    const int in_fd = open("/dev/null", O_RDONLY);
    dup2(in_fd, STDIN_FILENO);
    close(master);
    apply_env(env);
    exec_tarvelin(args);
  }
  // Read the terminal until the child has gone and the terminal is drained
  // (reads fail with EIO once no process holds the other side).
  char buf[4096];
  for (;;) {
    pollfd p{master, POLLIN, 0};
    const int ready = poll(&p, 1, 200);
    if (ready > 0) {
      const ssize_t n = read(master, buf, sizeof buf);
      if (n <= 0) break;
      result.err.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      // Whatever is still buffered on the terminal.
      while (poll(&p, 1, 50) > 0) {
        const ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0) break;
        result.err.append(buf, static_cast<std::size_t>(n));
      }
      close(master);
      close(out_fd);
      result.out = slurp(out_path);
      unlink(out_path);
      return result;
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  close(master);
  close(out_fd);
  result.out = slurp(out_path);
  unlink(out_path);
  return result;
}

}  // namespace qx::cli::testing
