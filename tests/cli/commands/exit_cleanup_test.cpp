// What the program leaves behind once its process has ended.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "../run_binary.hpp"
#include "../scratch_dir.hpp"
#include "test_paths.hpp"

namespace {

using qx::cli::testing::run_tarvelin;
using qx::cli::testing::ScratchDir;

// The PNG converter writes the embedded faces to a directory of its own
// under the temporary directory; the directory goes with the process (which
// leaves without running static destructors).
TEST(ExitCleanup, PngConversionRemovesItsFontDirectory) {
  ScratchDir dir("qx_exit_cleanup");
  const std::string example = std::string(TARVELIN_SOURCE_DIR) + "/examples/two_channel_workspace.json";
  const std::string fit = (dir.root() / "fit.json").string();
  const auto fitted = run_tarvelin({"fit", "-i", example, "-o", fit});
  ASSERT_EQ(fitted.exit_code, 0) << fitted.err;
  const std::string pulls = (dir.root() / "pulls.json").string();
  const auto made = run_tarvelin({"viz", "pulls", "-i", example, "--fit", fit, "-o", pulls});
  ASSERT_EQ(made.exit_code, 0) << made.err;

  const std::filesystem::path tmp = dir.root() / "tmp";
  std::filesystem::create_directories(tmp);
  const std::string png = (dir.root() / "p.png").string();
  const auto r = run_tarvelin({"viz", "render", "--kind", "pulls", "-i", pulls, "-o", png}, {"TMPDIR=" + tmp.string()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(std::filesystem::exists(png));
  EXPECT_TRUE(std::filesystem::is_empty(tmp)) << "left under " << tmp;
}

}  // namespace
