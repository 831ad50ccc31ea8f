// Running a helper program as a child process: an argument list (never a
// shell), standard input closed, standard output and standard error captured
// and drained together so that neither pipe can fill and stall the child;
// or, for renderers that report to the user themselves, with the standard
// streams inherited. The call waits for the child; there is no time limit.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qx::cli::support {

struct ChildOutput {
  int exit_status = -1;  // the exit code; -1 when the child ended by a signal
  int signal = 0;        // the signal that ended the child, else 0
  std::string stdout_text;
  std::string stderr_text;

  // "exit code: N", or "signal: N (SIGNAME)" for a child ended by a signal.
  std::string status_text() const;
};

struct ChildCommand {
  // Looked up on PATH unless it holds a "/"; a relative name, and PATH's
  // relative entries, are read from the caller's directory, never from
  // `working_dir`.
  std::string program;
  std::vector<std::string> args;                     // the arguments after the program name
  // Absent: the current directory. Relative paths among `args` and `env`
  // are the caller's to make absolute.
  std::optional<std::filesystem::path> working_dir;
  // Variables set for the child on top of this process's environment (a
  // name given here replaces the inherited value).
  std::vector<std::pair<std::string, std::string>> env;
};

// Runs the command and waits for it, capturing both streams whole. Fails with
// the operating system's error text when the child cannot be started (or
// waited for).
std::expected<ChildOutput, std::string> run_child_process(const ChildCommand& command);

// Runs the command with this process's standard input, output and error
// (the child talks to the user directly) and waits for it. The result holds
// the exit status only; both texts stay empty. Fails with the operating
// system's error text when the child cannot be started (or waited for).
std::expected<ChildOutput, std::string> run_child_inherited(const ChildCommand& command);

// Runs `argv[0]` looked up on PATH with the arguments `argv`, in the current
// directory, and waits for it. None when the program cannot be started.
// Each captured stream keeps at most `max_bytes` bytes; the rest is read and
// dropped.
std::optional<ChildOutput> run_child(const std::vector<std::string>& argv, std::size_t max_bytes = 1 << 20);

}  // namespace qx::cli::support
