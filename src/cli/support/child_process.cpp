// POSIX child processes through posix_spawnp and poll.
#include "cli/support/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>

#include "core/error.hpp"

extern char** environ;

namespace qx::cli::support {

namespace {

struct Pipe {
  int fd[2] = {-1, -1};
  bool open() { return ::pipe2(fd, O_CLOEXEC) == 0; }
  void close_end(int i) {
    if (fd[i] >= 0) ::close(fd[i]);
    fd[i] = -1;
  }
  ~Pipe() {
    close_end(0);
    close_end(1);
  }
};

struct FileActions {
  posix_spawn_file_actions_t actions;
  FileActions() { posix_spawn_file_actions_init(&actions); }
  ~FileActions() { posix_spawn_file_actions_destroy(&actions); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
};

std::string os_error_text(int err) { return core::IoError::from_errno(err).message; }

// The inherited environment with `extra` set on top of it.
std::vector<std::string> child_environment(const std::vector<std::pair<std::string, std::string>>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const std::string_view entry(*e);
    const std::string_view name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const auto& [n, v] : extra) replaced = replaced || n == name;
    if (!replaced) env.emplace_back(entry);
  }
  for (const auto& [n, v] : extra) env.push_back(n + "=" + v);
  return env;
}

// The program as the caller means it. The child changes to its working
// directory before it starts the program, so a relative name ("./x",
// "bin/python") would otherwise be found in that directory; it is made
// absolute against the caller's directory first, and a bare name is looked
// up on PATH here, with PATH's relative entries read from the caller's
// directory too. A name found nowhere is left for the spawn to refuse.
std::string program_for(const ChildCommand& command) {
  namespace fs = std::filesystem;
  const std::string& program = command.program;
  if (!command.working_dir || program.empty()) return program;
  std::error_code ec;
  if (program.find('/') != std::string::npos) {
    if (program.front() == '/') return program;
    const fs::path absolute = fs::absolute(program, ec);
    return ec ? program : absolute.string();
  }
  const char* path = std::getenv("PATH");
  std::string_view dirs = path != nullptr ? path : "/bin:/usr/bin";
  for (;;) {
    const std::size_t colon = dirs.find(':');
    const std::string_view dir = dirs.substr(0, colon);
    const fs::path candidate = fs::path(dir.empty() ? "." : std::string(dir)) / program;
    if (::access(candidate.c_str(), X_OK) == 0 && fs::is_regular_file(candidate, ec)) {
      const fs::path absolute = fs::absolute(candidate, ec);
      return ec ? candidate.string() : absolute.string();
    }
    if (colon == std::string_view::npos) break;
    dirs.remove_prefix(colon + 1);
  }
  return program;
}

// Starts the command with the prepared file actions; the child's id, or the
// operating system's error text.
std::expected<pid_t, std::string> spawn(const ChildCommand& command, FileActions& fa) {
  if (command.working_dir) {
    if (const int rc = posix_spawn_file_actions_addchdir_np(&fa.actions, command.working_dir->c_str()); rc != 0) {
      return std::unexpected(os_error_text(rc));
    }
  }

  std::vector<char*> args;
  args.reserve(command.args.size() + 2);
  // argv[0] is the resolved name too: an interpreter finds its own files
  // from it, and the child's directory is not the caller's.
  std::string program = program_for(command);
  args.push_back(program.data());
  std::vector<std::string> arg_copies = command.args;
  for (auto& a : arg_copies) args.push_back(a.data());
  args.push_back(nullptr);

  std::vector<std::string> env_strings;
  std::vector<char*> envp;
  char** env = environ;
  if (!command.env.empty()) {
    env_strings = child_environment(command.env);
    for (auto& e : env_strings) envp.push_back(e.data());
    envp.push_back(nullptr);
    env = envp.data();
  }

  pid_t pid = 0;
  const int rc = ::posix_spawnp(&pid, program.c_str(), &fa.actions, nullptr, args.data(), env);
  if (rc != 0) return std::unexpected(os_error_text(rc));
  return pid;
}

// Waits for the child and records how it ended.
std::expected<void, std::string> wait_for(pid_t pid, ChildOutput& result) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::unexpected(os_error_text(errno));
  }
  if (WIFEXITED(status)) {
    result.exit_status = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
  return {};
}

std::expected<ChildOutput, std::string> run(const ChildCommand& command, std::size_t max_bytes) {
  Pipe out;
  Pipe err;
  if (!out.open() || !err.open()) return std::unexpected(os_error_text(errno));

  FileActions fa;
  posix_spawn_file_actions_addopen(&fa.actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa.actions, out.fd[1], 1);
  posix_spawn_file_actions_adddup2(&fa.actions, err.fd[1], 2);
  auto pid = spawn(command, fa);
  if (!pid) return std::unexpected(pid.error());
  out.close_end(1);
  err.close_end(1);

  ChildOutput result;
  std::string* sinks[2] = {&result.stdout_text, &result.stderr_text};
  pollfd fds[2] = {{out.fd[0], POLLIN, 0}, {err.fd[0], POLLIN, 0}};
  int open_count = 2;
  char buffer[65536];
  while (open_count > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        std::string& sink = *sinks[i];
        const std::size_t room = sink.size() < max_bytes ? max_bytes - sink.size() : 0;
        sink.append(buffer, std::min(room, static_cast<std::size_t>(n)));
      } else if (n == 0 || errno != EINTR) {
        fds[i].fd = -1;
        --open_count;
      }
    }
  }

  if (auto waited = wait_for(*pid, result); !waited) return std::unexpected(waited.error());
  return result;
}

}  // namespace

std::string ChildOutput::status_text() const {
  if (signal != 0) {
    const char* abbrev = ::sigabbrev_np(signal);
    return "signal: " + std::to_string(signal) + (abbrev != nullptr ? " (SIG" + std::string(abbrev) + ")" : "");
  }
  return "exit code: " + std::to_string(exit_status);
}

std::expected<ChildOutput, std::string> run_child_process(const ChildCommand& command) {
  return run(command, std::numeric_limits<std::size_t>::max());
}

std::expected<ChildOutput, std::string> run_child_inherited(const ChildCommand& command) {
  FileActions fa;
  auto pid = spawn(command, fa);
  if (!pid) return std::unexpected(pid.error());
  ChildOutput result;
  if (auto waited = wait_for(*pid, result); !waited) return std::unexpected(waited.error());
  return result;
}

std::optional<ChildOutput> run_child(const std::vector<std::string>& argv, std::size_t max_bytes) {
  if (argv.empty()) return std::nullopt;
  ChildCommand command;
  command.program = argv.front();
  command.args.assign(argv.begin() + 1, argv.end());
  auto out = run(command, max_bytes);
  if (!out) return std::nullopt;
  return std::move(*out);
}

}  // namespace qx::cli::support
