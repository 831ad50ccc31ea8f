// The fits inside scan, hypotest and upper-limit run side by side on the
// pool, each computed as it would be alone: through the built program their
// documents are the same bytes at one thread and at four, on a realistic
// synthetic workspace and on a kinked one, under both code settings; and so
// is a fit's document.
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "../run_binary.hpp"
#include "test_paths.hpp"

namespace {

namespace fs = std::filesystem;
using qx::cli::testing::run_tarvelin;

TEST(ThreadCounts, ScanHypotestAndLimitsDoNotDependOnTheWorkers) {
  const std::vector<fs::path> workspaces = {
      fs::path(TARVELIN_REFERENCE_DIR) / "pyhf-synthetic/ws_22_10x20x6.json",
      fs::path(TARVELIN_SOURCE_DIR) / "tests/cli/fixtures/limits/kinked_channels.json"};
  const std::vector<std::vector<std::string>> commands = {
      {"scan", "--start", "0", "--stop", "3", "--points", "9"},
      {"hypotest", "--mu", "1", "--expected-set"},
      {"upper-limit", "--expected"}};
  for (const fs::path& ws : workspaces) {
    ASSERT_TRUE(fs::exists(ws)) << ws;
    for (const std::vector<std::string>& codes : {std::vector<std::string>{}, {"--interp-defaults", "pyhf"}}) {
      for (const auto& command : commands) {
        // The bisection's many tests take seconds on the large workspace; the
        // kinked one shows it.
        if (command.front() == "upper-limit" && ws.filename() != "kinked_channels.json") continue;
        std::vector<std::string> args = codes;
        args.insert(args.end(), command.begin(), command.end());
        args.insert(args.end(), {"-i", ws.string()});
        const std::string what = ws.filename().string() + " " + command.front() + (codes.empty() ? "" : " pyhf");
        std::vector<std::string> one = args;
        one.insert(one.end(), {"--threads", "1"});
        std::vector<std::string> four = args;
        four.insert(four.end(), {"--threads", "4"});
        const auto a = run_tarvelin(one);
        const auto b = run_tarvelin(four);
        ASSERT_EQ(a.exit_code, 0) << what << ": " << a.err;
        ASSERT_EQ(b.exit_code, 0) << what << ": " << b.err;
        EXPECT_EQ(a.out, b.out) << what;
      }
    }
  }
}

// The fit documents of 333 and 530 parameters: below the size from which
// threads pay the fit runs on the calling thread whatever the workers; at
// 530 (a workspace of the generator of bench/data, seed 3, 8 x 40 x 4) its
// Hessian's columns are taken and its covariance formatted on the pool at
// four threads, and by the mirrors of its texts at one, to the same bytes.
TEST(ThreadCounts, FitDocumentDoesNotDependOnTheWorkers) {
  const std::vector<std::pair<fs::path, std::size_t>> cases = {
      {fs::path(TARVELIN_REFERENCE_DIR) / "pyhf-synthetic/ws_22_10x20x6.json", 333},
      {fs::path(TARVELIN_SOURCE_DIR) / "tests/cli/fixtures/threads/ws_3_8x40x4.json", 530}};
  for (const auto& [ws, n] : cases) {
    ASSERT_TRUE(fs::exists(ws)) << ws;
    const auto one = run_tarvelin({"fit", "-i", ws.string(), "--threads", "1"});
    const auto four = run_tarvelin({"fit", "-i", ws.string(), "--threads", "4"});
    ASSERT_EQ(one.exit_code, 0) << one.err;
    ASSERT_EQ(four.exit_code, 0) << four.err;
    EXPECT_GT(one.out.size(), n * n * 8) << ws;
    EXPECT_EQ(one.out, four.out) << ws;
  }
}

}  // namespace
