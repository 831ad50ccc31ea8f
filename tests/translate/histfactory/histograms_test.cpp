// Locating and reading the histograms of an export: input-path resolution
// against the base directory, the per-import file cache, the failures, and
// the channels' data bin edges (read from the histfactory-xml reference).
#include "translate/histfactory/histograms.hpp"

#include <gtest/gtest.h>

#include "temp_dir.hpp"
#include "test_paths.hpp"

namespace qx::translate::histfactory {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

fs::path reference_case(const std::string& name) { return fs::path(TARVELIN_REFERENCE_DIR) / "histfactory-xml" / name; }

TEST(HistFactoryHistograms, InputPathsResolveAgainstTheBaseDirectory) {
  TempDir dir;
  const fs::path base = dir.path();
  // base/data/h.root when it exists ...
  dir.write("data/h.root", "x");
  // The content "x" is no ROOT file, yet the path is chosen: resolution goes by what exists, and
  // the content matters only at opening.
  EXPECT_EQ(resolve_histfactory_input_path(base, "data/h.root"), base / "data/h.root");
  // ... else base/h.root when that exists ...
  dir.write("g.root", "x");
  EXPECT_EQ(resolve_histfactory_input_path(base, "elsewhere/g.root"), base / "g.root");
  // An absolute path that does not exist also falls back to its file name in the base directory.
  EXPECT_EQ(resolve_histfactory_input_path(base, "/no/such/dir/g.root"), base / "g.root");
  // ... else the joined path, which fails at opening.
  EXPECT_EQ(resolve_histfactory_input_path(base, "data/none.root"), base / "data/none.root");
  // Joining an absolute path to base with the filesystem operator gives the absolute path itself,
  // so this still follows the joined-path rule above.
  EXPECT_EQ(resolve_histfactory_input_path(base, "/no/such/none.root"), fs::path("/no/such/none.root"));

  EXPECT_EQ(default_base_dir("a/b/combination.xml"), fs::path("a/b"));
  // The parent path of a bare file name is empty and stays so, while an empty name and the root
  // directory give ".".
  EXPECT_EQ(default_base_dir("combination.xml"), fs::path(""));
  EXPECT_EQ(default_base_dir(""), fs::path("."));
  EXPECT_EQ(default_base_dir("/"), fs::path("."));
}

TEST(HistFactoryHistograms, LoadsThroughOneOpenFilePerPath) {
  const fs::path base = reference_case("xmlimport_input");
  if (!fs::exists(base)) FAIL() << "histfactory-xml reference not found at " << base;
  RootFileCache cache;
  const auto signal = load_histfactory_histogram("signal", "", "./data/example.root", base, cache);
  ASSERT_TRUE(signal.has_value()) << signal.error().to_string();
  EXPECT_EQ(signal->bin_contents, (std::vector<double>{20.0, 10.0}));
  // The same file named with a doubled separator is the same cache entry.
  ASSERT_TRUE(load_histfactory_histogram("data", std::nullopt, "data//example.root", base, cache).has_value());
  // "./data/example.root" and "data//example.root" differ as text, so one entry for both means
  // that the cache key is a normalised path.
  EXPECT_EQ(cache.size(), 1u);
  ASSERT_TRUE(load_histfactory_histogram("data", std::nullopt, "data/ShapeSys.root", base, cache).has_value());
  EXPECT_EQ(cache.size(), 2u);

  // The file is already cached and opens, so the error is about reading, and its message joins the
  // histogram's path and name as sub/nope.
  const auto missing_key = load_histfactory_histogram("nope", "sub", "data/example.root", base, cache);
  ASSERT_FALSE(missing_key.has_value());
  EXPECT_TRUE(missing_key.error().to_string().starts_with("ROOT file error: reading histogram 'sub/nope' from " +
                                                          (base / "data/example.root").string() + ": "))
      << missing_key.error().to_string();

  const auto missing_file = load_histfactory_histogram("data", std::nullopt, "data/none.root", base, cache);
  ASSERT_FALSE(missing_file.has_value());
  EXPECT_TRUE(missing_file.error().to_string().starts_with("ROOT file error: opening " +
                                                           (base / "data/none.root").string() + ": "));
  // A file that failed to open leaves no entry, so the count stays at 2.
  EXPECT_EQ(cache.size(), 2u);

  // Without an input file there is nothing to resolve or open, hence an XML error here and not a
  // ROOT file error.
  const auto no_input = load_histfactory_histogram("data", std::nullopt, std::nullopt, base, cache);
  ASSERT_FALSE(no_input.has_value());
  EXPECT_EQ(no_input.error().to_string(), "XML error: no InputFile specified for histogram 'data'");

  TempDir dir;
  // This file exists, so resolution succeeds and the failure comes from opening it.
  dir.write("junk.root", "not a ROOT file");
  const auto junk = load_histfactory_histogram("h", std::nullopt, "junk.root", dir.path(), cache);
  ASSERT_FALSE(junk.has_value());
  EXPECT_TRUE(junk.error().to_string().starts_with("ROOT file error: opening ")) << junk.error().to_string();
}

TEST(HistFactoryHistograms, BinEdgesOfEachChannelsDataHistogram) {
  const fs::path base = reference_case("multichannel_histfactory");
  if (!fs::exists(base)) FAIL() << "histfactory-xml reference not found at " << base;
  const auto edges = read_histfactory_bin_edges(base / "config/example.xml", base);
  ASSERT_TRUE(edges.has_value()) << edges.error().to_string();
  ASSERT_EQ(edges->size(), 2u);
  for (const auto& [name, e] : *edges) {
    // One bin already needs two edges. The sortedness check that follows accepts equal neighbours,
    // so it shows only that the edges do not decrease.
    EXPECT_GE(e.size(), 2u) << name;
    EXPECT_TRUE(std::is_sorted(e.begin(), e.end())) << name;
  }
}

}  // namespace
}  // namespace qx::translate::histfactory
