// Running a helper program as a child process: an argument list (never a
// shell), standard input closed, standard output and standard error captured
// and drained together so that neither pipe can fill and stall the child.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace qx::cli::support {

struct ChildOutput {
  int exit_status = -1;  // the exit code; -1 when the child ended by a signal
  std::string stdout_text;
  std::string stderr_text;
};

// Runs `argv[0]` looked up on PATH with the arguments `argv`, in the current
// directory, and waits for it. None when the program cannot be started.
// Each captured stream keeps at most `max_bytes` bytes; the rest is read and
// dropped.
std::optional<ChildOutput> run_child(const std::vector<std::string>& argv, std::size_t max_bytes = 1 << 20);

}  // namespace qx::cli::support
