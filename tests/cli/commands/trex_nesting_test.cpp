// `import trex-config` on a configuration of 100,000 nested `Job:` headers
// (a Job block stays open across every header that follows it): the text is
// read three times (expression coverage, key coverage, the workspace), each
// in time linear in its length. Read with a cost that grows with the depth of
// open blocks, it took 45 s; the bound below is ten times what it takes now
// on a loaded machine.
#include <chrono>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "../run_binary.hpp"
#include "../scratch_dir.hpp"

namespace qx::cli::testing {
namespace {

namespace fs = std::filesystem;

TEST(TrexNesting, AHundredThousandNestedJobHeadersReadInLinearTime) {
  ScratchDir dir("qx_trex_nesting");
  std::string text;
  for (int i = 0; i < 100000; ++i) text += "Job: j" + std::to_string(i) + "\n";
  const std::string config = dir.write("deep.config", text).string();
  const std::string exprs = dir.path("exprs.json").string();
  const auto start = std::chrono::steady_clock::now();
  const auto r = run_tarvelin(
      {"import", "trex-config", "--config", config, "-o", dir.path("ws.json").string(), "--expr-coverage-json", exprs});
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Every block read; the configuration has no Region, which the workspace
  // needs.
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "Error: Validation error: " + config + ": TREx config has no Region blocks\n");
  EXPECT_TRUE(fs::exists(exprs));
  EXPECT_FALSE(fs::exists(dir.path("ws.json")));
  EXPECT_LT(seconds, 30.0);
}

}  // namespace
}  // namespace qx::cli::testing
