// Input discovery in an unpacked bundle: exact names, paths inside the
// bundle, several matches refused, links never matched or entered, and the
// inspection record with its omissions.
#include "hepdata/inputs.hpp"

#include <filesystem>

#include <gtest/gtest.h>

#include "../cli/scratch_dir.hpp"

namespace qx::hepdata {
namespace {

namespace fs = std::filesystem;

// Builds small trees in scratch directories and checks which path the search settles on or the
// exact error it gives, then what inspect_dataset_inputs records from such files. Searches from
// the table each get a fresh tree, so no case sees another's files. The inspection test reuses one
// tree and changes it at the end. The patchset here names A twice, which shows how repeated names
// are reported.
constexpr const char* kPatchset = R"({
  "metadata": {"references": {}, "description": "d", "digests": {}, "labels": ["m"]},
  "version": "1.0.0",
  "patches": [
    {"metadata": {"name": "A", "values": [1]}, "patch": []},
    {"metadata": {"name": "B", "values": [2]}, "patch": []},
    {"metadata": {"name": "A", "values": [3]}, "patch": []}
  ]
})";

TEST(FindFileUnder, ExactNamesPathsInsideTheBundleAndAmbiguity) {
  const struct {
    std::vector<const char*> files;
    const char* name;
    const char* expected;  // relative; empty: not found; "?": ambiguous
  } cases[] = {
      {{"BkgOnly.json", "sub/BkgOnly.json"}, "BkgOnly.json", "BkgOnly.json"},  // the file at that path
      {{"sub/BkgOnly.json"}, "BkgOnly.json", "sub/BkgOnly.json"},
      {{"sub/BkgOnly.json", "Sub2/BkgOnly.json"}, "BkgOnly.json", "?"},
      {{"sub/BkgOnly.json", "Sub2/BkgOnly.json"}, "sub/BkgOnly.json", "sub/BkgOnly.json"},
      {{"t/A/BkgOnly.json", "t/B/BkgOnly.json"}, "B/BkgOnly.json", "t/B/BkgOnly.json"},
      {{"A/BkgOnly.json", "x/A/BkgOnly.json"}, "A/BkgOnly.json", "A/BkgOnly.json"},
      {{"A/BkgOnly.json", "x/A/BkgOnly.json"}, "x/A/BkgOnly.json", "x/A/BkgOnly.json"},
      {{"t/A/BkgOnly.json"}, "B/BkgOnly.json", ""},
      {{"bkgonly.json", "BkgOnly.json.bak"}, "BkgOnly.json", ""},
  };
  for (const auto& c : cases) {
    cli::testing::ScratchDir dir("qx_inputs");
    for (const char* f : c.files) dir.write(std::string("root/") + f, "{}");
    auto found = find_file_under(dir.path("root"), c.name);
    const std::string expected = c.expected;
    if (expected.empty()) {
      ASSERT_FALSE(found.has_value()) << c.name;
      EXPECT_EQ(found.error().message(),
                "did not find '" + std::string(c.name) + "' under " + dir.path("root").string());
    } else if (expected == "?") {
      ASSERT_FALSE(found.has_value()) << c.name;
      // The matches are listed in byte order, where 'S' comes before 's', though the row names sub
      // first. The first one listed also serves as the example. The fixed text fits because a
      // single row is ambiguous.
      EXPECT_EQ(found.error().message(), "'BkgOnly.json' names 2 files under " + dir.path("root").string() +
                                             ": Sub2/BkgOnly.json, sub/BkgOnly.json; name one by its path inside the "
                                             "archive, such as 'Sub2/BkgOnly.json'");
    } else {
      ASSERT_TRUE(found.has_value()) << c.name << ": " << found.error().message();
      EXPECT_EQ(*found, dir.path(std::string("root/") + c.expected)) << c.name;
    }
  }
}

TEST(FindFileUnder, LinksAreNeitherMatchedNorEntered) {
  cli::testing::ScratchDir dir("qx_inputs");
  dir.write("outside/BkgOnly.json", "secret");
  fs::create_directories(dir.path("root"));
  // This link sits at the exact path asked for, while the directory link below would lead to the
  // same file by a deeper path. Following either one would find a file outside the root.
  fs::create_symlink(dir.path("outside/BkgOnly.json"), dir.path("root/BkgOnly.json"));
  fs::create_directory_symlink(dir.path("outside"), dir.path("root/a"));
  auto found = find_file_under(dir.path("root"), "BkgOnly.json");
  EXPECT_FALSE(found.has_value());
}

TEST(InspectInputs, RecordsWhatWasFound) {
  cli::testing::ScratchDir dir("qx_inputs");
  dir.write("root/x/ewk_bkg.json", "{}");
  dir.write("root/y/patchset.json", kPatchset);
  MaterializeSpec spec;
  spec.bkgonly_filename = "ewk_bkg.json";
  auto both = inspect_dataset_inputs(dir.path("root"), spec, true, true);
  ASSERT_TRUE(both.has_value()) << both.error().render();
  // The record holds the name that was asked for, not the place x/ewk_bkg.json where the file was
  // found.
  EXPECT_EQ(both->bkgonly_filename, "ewk_bkg.json");
  EXPECT_EQ(both->patchset_filename, "patchset.json");
  // Patch names keep the order of the file, and the repeated A is not dropped.
  EXPECT_EQ(both->available_patch_names, (std::vector<std::string>{"A", "B", "A"}));

  // Both files are still there, but with both flags false neither is looked for, and the fields
  // stay unset without an error.
  auto nothing = inspect_dataset_inputs(dir.path("root"), spec, false, false);
  ASSERT_TRUE(nothing.has_value());
  EXPECT_EQ(nothing->bkgonly_filename, std::nullopt);
  EXPECT_EQ(nothing->patchset_filename, std::nullopt);
  EXPECT_TRUE(nothing->available_patch_names.empty());

  // A default spec asks for BkgOnly.json. The ewk_bkg.json in the tree is no substitute, so a
  // wanted file that is absent is an error.
  auto missing = inspect_dataset_inputs(dir.path("root"), MaterializeSpec{}, true, false);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "did not find 'BkgOnly.json' under " + dir.path("root").string());

  // Replaces the good patchset, so this has to come after the checks that read it. The text is
  // valid JSON, but patches is a number, and that too is reported as a parse failure with the
  // file's full path.
  dir.write("root/y/patchset.json", "{\"patches\": 1}");
  auto broken = inspect_dataset_inputs(dir.path("root"), spec, false, true);
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error().message(), "failed to parse patchset JSON: " + dir.path("root/y/patchset.json").string());
}

}  // namespace
}  // namespace qx::hepdata
