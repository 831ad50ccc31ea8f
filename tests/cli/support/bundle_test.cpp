// The bundle is written whole or not at all: a failure part-way (here the
// last rename, forced through the file writer's test seam) removes what was
// written, so the directory is as before and the command can be run again.
#include "cli/support/bundle.hpp"

#include <cstring>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "../scratch_dir.hpp"
#include "core/files.hpp"
#include "core/json/value.hpp"

namespace qx::cli::support {
namespace {

namespace fs = std::filesystem;
using core::json::Value;

int fail_manifest_rename(const char* from, const char* to) {
  if (std::strstr(to, "manifest.json") != nullptr) {
    errno = EIO;
    return -1;
  }
  return ::rename(from, to);
}

TEST(ReproBundle, AFailurePartWayLeavesNoBundle) {
  testing::ScratchDir dir("qx_bundle");
  const auto input = dir.write("in.json", R"({"x": 1})");
  core::files_testing::set_rename_for_testing(&fail_manifest_rename);
  const auto absent =
      write_repro_bundle(dir.path("new/nested/bundle"), "fit", Value::object(), input, Value::object());
  fs::create_directory(dir.path("empty"));
  const auto empty =
      write_repro_bundle(dir.path("empty"), "fit", Value::object(), input, Value::object());
  core::files_testing::set_rename_for_testing(nullptr);

  ASSERT_FALSE(absent.has_value());
  EXPECT_EQ(absent.error().message(), "cannot write " + dir.path("new/nested/bundle/manifest.json").string() +
                                          ": Input/output error (os error 5)");
  EXPECT_FALSE(fs::exists(dir.path("new")));  // the directories it created are gone too
  ASSERT_FALSE(empty.has_value());
  EXPECT_TRUE(fs::is_directory(dir.path("empty")));
  EXPECT_TRUE(fs::is_empty(dir.path("empty")));

  // Nothing is left to block the next attempt.
  ASSERT_TRUE(write_repro_bundle(dir.path("empty"), "fit", Value::object(), input, Value::object()).has_value());
  EXPECT_TRUE(fs::exists(dir.path("empty/manifest.json")));
}

}  // namespace
}  // namespace qx::cli::support
