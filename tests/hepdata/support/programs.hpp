// The outside programs the HEPData tests use to build their fixtures (python3
// for archives and the loopback server, openssl for a test certificate):
// found once, run with an argument list, never through a shell. A test skips
// when one of them is missing.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>
#include "test_paths.hpp"

namespace qx::hepdata::testing {

// The first executable among `candidates`, then `name` on PATH.
inline std::optional<std::string> find_program(const std::vector<std::string>& candidates, const std::string& name) {
  for (const auto& c : candidates) {
    if (::access(c.c_str(), X_OK) == 0) return c;
  }
  if (const char* path = std::getenv("PATH"); path != nullptr) {
    std::stringstream dirs(path);
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
      const std::string candidate = dir + "/" + name;
      if (!dir.empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
  }
  return std::nullopt;
}

// Debian's interpreter first: it carries the packages the tests rely on.
inline const std::optional<std::string>& python3() {
  static const auto found = find_program({"/usr/bin/python3"}, "python3");
  return found;
}

inline const std::optional<std::string>& openssl() {
  static const auto found = find_program({"/usr/bin/openssl"}, "openssl");
  return found;
}

inline std::filesystem::path tools_dir() { return std::filesystem::path(TARVELIN_SOURCE_DIR) / "tests/hepdata/tools"; }

struct ProgramResult {
  int exit_code = -1;
  std::string out;
  std::string err;
};

inline std::string read_whole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs argv[0] with its arguments, standard input closed, and waits.
inline ProgramResult run_program(std::vector<std::string> argv) {
  char out_path[] = "/tmp/qx_hepdata_outXXXXXX";
  char err_path[] = "/tmp/qx_hepdata_errXXXXXX";
  const int out_fd = ::mkstemp(out_path);
  const int err_fd = ::mkstemp(err_path);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out_fd, 1);
    ::dup2(err_fd, 2);
    const int null_fd = ::open("/dev/null", O_RDONLY);
    ::dup2(null_fd, 0);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(out_fd);
  ::close(err_fd);
  ProgramResult r;
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.out = read_whole(out_path);
  r.err = read_whole(err_path);
  std::filesystem::remove(out_path);
  std::filesystem::remove(err_path);
  return r;
}

}  // namespace qx::hepdata::testing
