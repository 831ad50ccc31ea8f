// Where results and logs go, as a shell user expects, through the built
// program: "-" is standard output for every output option; a target that is
// not a regular file (a pipe behind /dev/stdout, /dev/null) is written into,
// not replaced; log lines carry colour on a terminal only, and never with
// NO_COLOR.
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "hostile/fixture.hpp"
#include "run_binary.hpp"

namespace qx::cli::testing {
namespace {

namespace fs = std::filesystem;

// Runs a shell command line and returns its standard output and exit status.
std::pair<std::string, int> run_shell_line(const std::string& line) {
  std::FILE* p = ::popen(line.c_str(), "r");
  std::string out;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  const int status = ::pclose(p);
  return {out, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

std::string shell_quoted(const std::string& s) { return "'" + s + "'"; }

TEST(OutputTargets, DashIsStandardOutputForEveryOutputOption) {
  ScratchDir dir("qx_output_targets");
  const auto ws = dir.write("ws.json", kSmallWorkspace);
  const auto reference = run_tarvelin({"fit", "-i", ws.string()});
  ASSERT_EQ(reference.exit_code, 0) << reference.err;

  struct Case {
    const char* name;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"output", {"fit", "-i", ws.string(), "-o", "-"}},
      {"output_with_metrics_file", {"fit", "-i", ws.string(), "-o", "-", "--json-metrics", dir.path("m.json")}},
  };
  for (const auto& c : cases) {
    const fs::path cwd = fs::current_path();
    fs::current_path(dir.root());
    const auto r = run_tarvelin(c.args);
    fs::current_path(cwd);
    EXPECT_EQ(r.exit_code, 0) << c.name << ": " << r.err;
    EXPECT_EQ(r.out, reference.out) << c.name;
    EXPECT_FALSE(fs::exists(dir.path("-"))) << c.name << ": a file named '-' was written";
  }
  EXPECT_EQ(nlohmann::json::parse(slurp(dir.path("m.json").string()))["command"], "fit");

  // A metrics document on standard output beside a result file.
  const auto metrics = run_tarvelin({"fit", "-i", ws.string(), "-o", dir.path("r.json"), "--json-metrics", "-"});
  ASSERT_EQ(metrics.exit_code, 0) << metrics.err;
  EXPECT_EQ(nlohmann::json::parse(metrics.out)["schema_version"], "tarvelin_metrics_v0");
  EXPECT_EQ(slurp(dir.path("r.json").string()) + "\n", reference.out);
  // A file named "-" is still reachable by another name for it.
  const auto named = run_tarvelin({"fit", "-i", ws.string(), "-o", dir.path("-")});
  ASSERT_EQ(named.exit_code, 0) << named.err;
  EXPECT_EQ(slurp(dir.path("-").string()) + "\n", reference.out);
}

TEST(OutputTargets, StreamsAreWrittenIntoNotReplaced) {
  ScratchDir dir("qx_output_targets");
  const auto ws = dir.write("ws.json", kSmallWorkspace);
  const auto reference = run_tarvelin({"fit", "-i", ws.string()});
  ASSERT_EQ(reference.exit_code, 0) << reference.err;
  const std::string bin = shell_quoted(TARVELIN_CLI_BINARY);

  // /dev/stdout behind a pipe, as in `-o /dev/stdout | head`.
  const auto [piped, piped_status] =
      run_shell_line("NO_COLOR=1 " + bin + " fit -i " + shell_quoted(ws.string()) + " -o /dev/stdout 2>&1 | cat");
  EXPECT_EQ(piped_status, 0);
  EXPECT_EQ(piped + "\n", reference.out);
  const auto [head, head_status] = run_shell_line(bin + " fit -i " + shell_quoted(ws.string()) + " -o /dev/stdout | head -n 1");
  EXPECT_EQ(head_status, 0);
  EXPECT_EQ(head, "{\n");

  // /dev/null takes the result and stays a device.
  const auto null = run_tarvelin({"fit", "-i", ws.string(), "-o", "/dev/null", "--json-metrics", "/dev/null"});
  EXPECT_EQ(null.exit_code, 0) << null.err;
  EXPECT_EQ(null.out, "");
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
}

TEST(OutputTargets, LogColourOnlyOnATerminal) {
  if (!fs::exists("/usr/bin/script")) GTEST_SKIP() << "script (util-linux) is not installed";
  ScratchDir dir("qx_output_targets");
  const auto ws = dir.write("ws.json", kSmallWorkspace);
  // The image-extension warning is one log line.
  const std::string command =
      shell_quoted(TARVELIN_CLI_BINARY) + " fit -i " + shell_quoted(ws.string()) + " -o " + shell_quoted(dir.path("out.png").string());
  const std::string kEscape = "\x1b[";

  // Standard error on a pseudo-terminal: coloured, unless NO_COLOR.
  const auto [tty, tty_status] = run_shell_line("env -u NO_COLOR script -qec " + shell_quoted(command) + " /dev/null");
  EXPECT_EQ(tty_status, 0);
  EXPECT_NE(tty.find("WARN"), std::string::npos) << tty;
  EXPECT_NE(tty.find(kEscape), std::string::npos) << tty;
  const auto [plain_tty, plain_status] = run_shell_line("NO_COLOR=1 script -qec " + shell_quoted(command) + " /dev/null");
  EXPECT_EQ(plain_status, 0);
  EXPECT_NE(plain_tty.find("WARN"), std::string::npos) << plain_tty;
  EXPECT_EQ(plain_tty.find(kEscape), std::string::npos) << plain_tty;

  // Standard error to a file or a pipe: plain, without NO_COLOR.
  const auto to_file = run_tarvelin({"fit", "-i", ws.string(), "-o", dir.path("out.png")}, {"NO_COLOR"});
  EXPECT_EQ(to_file.exit_code, 0) << to_file.err;
  EXPECT_NE(to_file.err.find(" WARN output path has image extension .png"), std::string::npos) << to_file.err;
  EXPECT_EQ(to_file.err.find(kEscape), std::string::npos) << to_file.err;
  const auto [piped, piped_status] = run_shell_line("env -u NO_COLOR " + command + " 2>&1 | cat");
  EXPECT_EQ(piped_status, 0);
  EXPECT_NE(piped.find("WARN"), std::string::npos) << piped;
  EXPECT_EQ(piped.find(kEscape), std::string::npos) << piped;
}

}  // namespace
}  // namespace qx::cli::testing
