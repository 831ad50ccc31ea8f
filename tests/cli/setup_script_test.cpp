// scripts/setup.sh when another package manager holds apt's lock: with
// fakes of dpkg-query (every package missing), sudo, sleep and apt-get
// first on PATH, it waits for the lock (apt told to wait for dpkg's through
// DPkg::Lock::Timeout, the lists lock of `apt-get update` retried) and goes
// on once the lock is free, and gives up with apt's own message when the
// bound has passed.
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "run_binary.hpp"
#include "scratch_dir.hpp"
#include "test_paths.hpp"

namespace qx::cli {
namespace {

namespace fs = std::filesystem;

void write_tool(const fs::path& path, const std::string& body) {
  std::ofstream(path) << "#!/bin/sh\n" << body;
  fs::permissions(path, fs::perms::owner_all);
}

// Runs the script with the fakes of `bin` first on PATH; standard error to
// `log`. The fake apt-get fails as a held lock does `locked` times (counted
// in `bin`/count), then succeeds; each call's arguments go to `bin`/calls.
int run_setup(const fs::path& bin, int locked, int wait_seconds, const fs::path& log) {
  write_tool(bin / "dpkg-query", "exit 1\n");
  write_tool(bin / "sudo", "exec \"$@\"\n");
  write_tool(bin / "sleep", "exit 0\n");
  write_tool(bin / "apt-get",
             "echo \"$@\" >> '" + (bin / "calls").string() + "'\n"
             "n=$(cat '" + (bin / "count").string() + "' 2>/dev/null || echo 0)\n"
             "echo $((n + 1)) > '" + (bin / "count").string() + "'\n"
             "if [ \"$n\" -lt " + std::to_string(locked) + " ]; then\n"
             "  echo 'E: Could not get lock /var/lib/apt/lists/lock. It is held by process 4242 (apt-get)' >&2\n"
             "  exit 100\n"
             "fi\n");
  const std::string script = (fs::path(TARVELIN_SOURCE_DIR) / "scripts/setup.sh").string();
  const std::string command = "PATH='" + bin.string() + "':/usr/bin:/bin TARVELIN_SETUP_LOCK_WAIT=" +
                              std::to_string(wait_seconds) + " bash '" + script + "' 2>'" + log.string() + "'";
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(SetupScript, WaitsForAnotherPackageManagerWithinItsBound) {
  testing::ScratchDir dir("qx_setup");
  fs::create_directories(dir.path("wait"));
  EXPECT_EQ(run_setup(dir.path("wait"), 2, 60, dir.path("wait.log")), 0) << testing::slurp(dir.path("wait.log"));
  const std::string calls = testing::slurp(dir.path("wait/calls").string());
  // Two refused updates, the update, the install; every call waits for
  // dpkg's lock.
  EXPECT_EQ(std::count(calls.begin(), calls.end(), '\n'), 4) << calls;
  EXPECT_EQ(calls.find("-o DPkg::Lock::Timeout=60 update -qq\n"), 0u) << calls;
  EXPECT_NE(calls.find("-o DPkg::Lock::Timeout=60 install -y -qq --no-install-recommends build-essential"),
            std::string::npos)
      << calls;
  EXPECT_NE(testing::slurp(dir.path("wait.log").string()).find("waiting for another package manager"),
            std::string::npos);

  // A bound of 0: one try, then apt's own message and a failure.
  fs::create_directories(dir.path("none"));
  EXPECT_NE(run_setup(dir.path("none"), 100, 0, dir.path("none.log")), 0);
  EXPECT_NE(testing::slurp(dir.path("none.log").string()).find("E: Could not get lock"), std::string::npos);
  EXPECT_EQ(testing::slurp(dir.path("none/count").string()), "1\n");
}

}  // namespace
}  // namespace qx::cli
