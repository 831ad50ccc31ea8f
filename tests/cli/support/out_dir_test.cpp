// The output directory guard: created when missing, refused when it is a
// file or (without overwrite) holds anything, and never changed otherwise.
#include "cli/support/out_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "../run_binary.hpp"
#include "../scratch_dir.hpp"

namespace qx::cli::support {
namespace {

namespace fs = std::filesystem;

std::string message(const CmdResult<void>& r) { return r ? "ok" : r.error().message(); }

TEST(PrepareOutDir, CasesInOrder) {
  testing::ScratchDir dir("qx_outdir");
  const fs::path deep = dir.path("a/b/c");
  EXPECT_EQ(message(prepare_out_dir(deep, false)), "ok");
  EXPECT_TRUE(fs::is_directory(deep));
  EXPECT_EQ(message(prepare_out_dir(deep, false)), "ok");  // empty: accepted

  fs::create_directory(dir.path("a/b/c/sub"));  // an empty subdirectory is an entry
  EXPECT_EQ(message(prepare_out_dir(deep, false)), "out dir must be empty (or use --overwrite): " + deep.string());
  dir.write("a/b/c/keep.txt", "x");
  EXPECT_EQ(message(prepare_out_dir(deep, true)), "ok");
  EXPECT_EQ(testing::slurp(dir.path("a/b/c/keep.txt").string()), "x");

  const fs::path file = dir.write("plain", "y");
  for (bool overwrite : {false, true}) {
    EXPECT_EQ(message(prepare_out_dir(file, overwrite)), "out dir exists but is not a directory: " + file.string());
  }
  EXPECT_EQ(message(prepare_out_dir(dir.path("plain/below"), false)), "Not a directory (os error 20)");
}

}  // namespace
}  // namespace qx::cli::support
