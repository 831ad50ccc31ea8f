// The progress line of long work, through the built program: on a terminal
// standard error carries one updating line (carriage returns, done/total,
// cleared at the end); anywhere else nothing; the result is the same bytes
// either way.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../run_binary.hpp"
#include "../run_in_terminal.hpp"
#include "core/progress.hpp"
#include "test_paths.hpp"

namespace {

using qx::cli::testing::run_tarvelin;
using qx::cli::testing::run_tarvelin_on_terminal;

const std::string kProgressExample = std::string(TARVELIN_SOURCE_DIR) + "/examples/two_channel_workspace.json";

struct ProgressCase {
  const char* name;
  std::vector<std::string> args;
  std::string label;  // the line's label, followed by two blanks and the count
  std::string total;  // "/N" when the total is known up front, else empty
};

TEST(ProgressLine, ShownOnATerminalOnlyAndResultsUnchanged) {
  const std::vector<ProgressCase> cases = {
      {"toys", {"hypotest-toys", "-i", kProgressExample, "--mu", "1", "--n-toys", "60", "--seed", "7"}, "toys", "/120"},
      {"scan", {"scan", "-i", kProgressExample, "--start", "0", "--stop", "2", "--points", "9"}, "scan", "/9"},
      {"ranking", {"viz", "ranking", "-i", kProgressExample}, "ranking", "/"},
      {"limit search", {"upper-limit", "-i", kProgressExample}, "limit search (CLs evaluations)", ""},
      {"CLs scan",
       {"upper-limit", "-i", kProgressExample, "--scan-start", "0", "--scan-stop", "5", "--scan-points", "11"},
       "CLs scan",
       "/11"},
  };
  for (const ProgressCase& c : cases) {
    const auto plain = run_tarvelin(c.args);
    const auto tty = run_tarvelin_on_terminal(c.args, {"NO_COLOR=1"});
    ASSERT_EQ(plain.exit_code, 0) << c.name << ": " << plain.err;
    ASSERT_EQ(tty.exit_code, 0) << c.name << ": " << tty.err;
    EXPECT_EQ(plain.out, tty.out) << c.name << ": the result depends on the terminal";
    EXPECT_EQ(plain.err.find('\r'), std::string::npos) << c.name << ": progress written to a file: " << plain.err;
    EXPECT_EQ(plain.err.find(c.label + "  "), std::string::npos) << c.name;
    EXPECT_NE(tty.err.find("\r" + c.label + "  "), std::string::npos) << c.name << ": " << tty.err;
    if (!c.total.empty()) {
      EXPECT_NE(tty.err.find(c.total), std::string::npos) << c.name << ": " << tty.err;
    }
    EXPECT_NE(tty.err.find("elapsed "), std::string::npos) << c.name;
    // The line is cleared when the work ends: the terminal is left clean.
    const auto last_cr = tty.err.rfind('\r');
    ASSERT_NE(last_cr, std::string::npos);
    EXPECT_EQ(tty.err.substr(last_cr).substr(0, 4), "\r\x1b[K") << c.name;
  }
}

TEST(ProgressLine, QuietWhenOnlyErrorsAreAsked) {
  const auto tty = run_tarvelin_on_terminal(
      {"hypotest-toys", "-i", kProgressExample, "--mu", "1", "--n-toys", "20", "--log-level", "error"}, {"NO_COLOR=1"});
  ASSERT_EQ(tty.exit_code, 0) << tty.err;
  EXPECT_EQ(tty.err.find("toys  "), std::string::npos) << tty.err;
}

TEST(ProgressLine, LineText) {
  using qx::core::progress::format_line;
  const struct {
    std::uint64_t done, total;
    double seconds;
    const char* expected;
  } rows[] = {
      {0, 10000, 0.0, "toys  0/10000  elapsed 0s"},
      {1234, 10000, 21.0, "toys  1234/10000  59/s  elapsed 21s  left 2m29s"},
      {3, 0, 12.0, "toys  3  0.25/s  elapsed 12s"},
      {10000, 10000, 4000.0, "toys  10000/10000  2.5/s  elapsed 1h06m"},
  };
  for (const auto& r : rows) EXPECT_EQ(format_line("toys", r.done, r.total, r.seconds), r.expected);
}

}  // namespace
