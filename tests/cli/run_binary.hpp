// Runs the built program with arguments and environment changes and
// collects its exit code and both output streams. Standard input comes from
// /dev/null unless a file (or FIFO) is named; an address-space limit and a
// time limit can be set for the child.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace qx::cli::testing {

struct RunResult {
  int exit_code = -1;
  std::string out;
  std::string err;
};

struct RunOptions {
  std::string stdin_path = "/dev/null";
  std::size_t address_space_bytes = 0;  // 0: no limit
  unsigned timeout_seconds = 0;         // 0: none; a run past it is killed by SIGALRM (exit 142)
  std::string program{};                // empty: the built program (a copy of it elsewhere otherwise)
};

// A copy of the built program in a folder of its own under the temporary
// directory, beside which no tools are installed and above which no
// checkout lies: what the program looks up there it must find from the
// working directory. Made once per test process, removed at its exit.
inline std::string detached_program() {
  static const std::string path = [] {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("tarvelin_detached_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir / "bin");
    std::filesystem::copy_file(TARVELIN_CLI_BINARY, dir / "bin/tarvelin",
                               std::filesystem::copy_options::overwrite_existing);
    static std::filesystem::path made;
    made = dir;
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(made, ec);
    });
    return (dir / "bin/tarvelin").string();
  }();
  return path;
}

// The standard error of a command whose model does not load from `input`:
// the file named first, the reader's or builder's own message as the cause.
inline std::string model_load_error(const std::string& input, const std::string& cause) {
  return "Error: failed to load the model in " + input + "\n\nCaused by:\n    " + cause + "\n";
}

// The same from the one-line form "Error: <cause>\n" the command would print
// for the cause alone.
inline std::string model_load_error_of(const std::string& input, const std::string& one_line) {
  std::string cause = one_line.substr(one_line.rfind("Error: ", 0) == 0 ? 7 : 0);
  if (!cause.empty() && cause.back() == '\n') cause.pop_back();
  return model_load_error(input, cause);
}

// The standard error of a command that refuses the input document `input`
// (a fit result, a survival input, a measurement-combination spec, ...):
// "failed to parse <what> <input>", the reader's own message as the cause.
inline std::string document_error(const std::string& what, const std::string& input, const std::string& cause) {
  return "Error: failed to parse " + what + " " + input + "\n\nCaused by:\n    " + cause + "\n";
}

// The same for an input refused for more than its text: "failed to read
// <what> <input>".
inline std::string read_error(const std::string& what, const std::string& input, const std::string& cause) {
  return "Error: failed to read " + what + " " + input + "\n\nCaused by:\n    " + cause + "\n";
}

inline std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// In a forked child: sets the entries "NAME=value" of `env`, unsets those
// that are a bare "NAME".
inline void apply_env(const std::vector<std::string>& env) {
  for (const auto& e : env) {
    const auto eq = e.find('=');
    if (eq == std::string::npos)
      unsetenv(e.c_str());
    else
      setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
  }
}

// In a forked child: replaces it by `program` (the built program when
// empty) with the arguments, named "tarvelin"; exits 127 when that fails.
[[noreturn]] inline void exec_tarvelin(const std::vector<std::string>& args, const std::string& program = {}) {
  std::vector<char*> argv;
  std::string path = program.empty() ? std::string(TARVELIN_CLI_BINARY) : program;
  std::string name = "tarvelin";
  argv.push_back(name.data());
  std::vector<std::string> copy = args;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  execv(path.c_str(), argv.data());
  _exit(127);
}

// `env` entries "NAME=value" are set, "NAME" alone is unset. NO_COLOR=1 is
// set unless the caller says otherwise. A child killed by a signal reports
// 128 + the signal number, as a shell would.
inline RunResult run_tarvelin(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
                              const RunOptions& options = {}) {
  char out_path[] = "/tmp/tarvelin_cli_outXXXXXX";
  char err_path[] = "/tmp/tarvelin_cli_errXXXXXX";
  const int out_fd = mkstemp(out_path);
  const int err_fd = mkstemp(err_path);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out_fd, STDOUT_FILENO);
    dup2(err_fd, STDERR_FILENO);
    const int in_fd = open(options.stdin_path.c_str(), O_RDONLY);
    if (in_fd < 0) _exit(126);
    dup2(in_fd, STDIN_FILENO);
    setenv("NO_COLOR", "1", 1);
    unsetenv("CLICOLOR_FORCE");
    apply_env(env);
    if (options.address_space_bytes != 0) {
      const rlimit rl{options.address_space_bytes, options.address_space_bytes};
      if (setrlimit(RLIMIT_AS, &rl) != 0) _exit(125);
    }
    if (options.timeout_seconds != 0) alarm(options.timeout_seconds);  // survives the exec
    exec_tarvelin(args, options.program);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  close(out_fd);
  close(err_fd);
  RunResult r;
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
  r.out = slurp(out_path);
  r.err = slurp(err_path);
  std::remove(out_path);
  std::remove(err_path);
  return r;
}

}  // namespace qx::cli::testing
