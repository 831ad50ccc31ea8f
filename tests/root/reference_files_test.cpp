// The sample ROOT files against an independent reader's dump
// (reference/root-files/expected, made with jsroot and cross-checked by a
// raw decoder): histogram edges, contents and sumw2 exactly; tree entry
// counts, first entries, value counts and sums (relative 1e-12) for every
// branch whose layout this reader decodes.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "root/file.hpp"
#include "test_paths.hpp"

namespace qx::root {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Compares what RootFile reads from sample files with values stored as JSON. Both dump tests walk
// the sorted JSON files, open the ROOT file each one names and check every histogram or supported
// branch, and also that unsupported classes are refused with the right error. The last test reads
// one tree from several threads and compares with a serial read. Missing reference data is a
// failure and not a skip, and minimum counts at the end keep the dump tests from passing without
// checking anything.
fs::path reference_dir() { return fs::path(TARVELIN_REFERENCE_DIR); }
fs::path expected_dir() { return reference_dir() / "root-files" / "expected"; }

std::vector<fs::path> expected_files() {
  std::vector<fs::path> out;
  // A missing directory gives an empty list, which the callers turn into a failure. Iterating over
  // it would throw instead.
  if (!fs::is_directory(expected_dir())) return out;
  for (const auto& e : fs::directory_iterator(expected_dir()))
    if (e.path().extension() == ".json") out.push_back(e.path());
  // Directory order is unspecified, and sorting keeps the order of checks and failures the same
  // from run to run.
  std::sort(out.begin(), out.end());
  return out;
}

json load(const fs::path& p) {
  std::ifstream in(p);
  // A file that cannot be opened reads as empty input, so parse throws and the test fails there.
  return json::parse(in);
}

void expect_same_doubles(const std::vector<double>& got, const json& want, const std::string& what) {
  // The size check guards the indexing below. ASSERT leaves only this helper, so the calling test
  // goes on with its next comparison.
  ASSERT_EQ(got.size(), want.size()) << what;
  for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], want[i].get<double>()) << what << " [" << i << "]";
}

void reference_files_expect_sum(double got, double want, double abs_sum, const std::string& what) {
  // The tolerance grows with the sum of magnitudes, because large values of opposite sign can
  // cancel. For 1e6 and -1e6 the sum is 0 but the tolerance is 2e-6. If all values are zero, the
  // match must be exact.
  double tol = 1e-12 * std::max(std::abs(want), abs_sum);
  EXPECT_NEAR(got, want, tol) << what;
}

// Branches whose layout lies outside what this reader decodes: members of
// split objects typed only by streamer info (read as 64-bit floats),
// leaf lists, nested and associative containers, Double32/Float16 leaves.
bool outside_reader(const json& b) {
  if (b.contains("error")) return true;
  // A missing key reads as an empty string, so a branch without a kind counts as outside.
  const std::string kind = b.value("kind", "");
  if (kind != "scalar" && kind != "fixed_array" && kind != "jagged") return true;
  if (b.value("leaf_type", "") == "TLeafElement") {
    const std::string type = b.value("type", "");
    // Of the TLeafElement branches, only vectors without a parent branch are compared.
    return !(type.starts_with("vector<") && b.value("parent", "").empty());
  }
  return b.value("note", "").find("leaf-list") != std::string::npos;
}

TEST(ReferenceFiles, HistogramsMatchTheIndependentDump) {
  auto files = expected_files();
  if (files.empty()) FAIL() << "reference directory absent: " << expected_dir();
  int checked = 0;
  int histfactory_files = 0;
  for (const auto& jf : files) {
    json doc = load(jf);
    // Files without histograms are skipped before the counter, so the total at the end counts only
    // inputs that reach the checks.
    if (doc["th1"].empty() && doc["th2"].empty()) continue;
    histfactory_files += doc["source"].get<std::string>().starts_with("histfactory-xml/");
    const std::string source = (reference_dir() / doc["source"].get<std::string>()).string();
    SCOPED_TRACE(source);
    auto file = RootFile::open(source);
    ASSERT_TRUE(file.has_value()) << file.error().to_string();
    // The highest cycle of each path is what a path lookup returns.
    std::map<std::string, const json*> latest;
    for (const auto& h : doc["th1"]) {
      auto& slot = latest[h["path"].get<std::string>()];
      // A new slot starts as null and takes the first histogram seen, and later ones replace it
      // only with a higher cycle. The pointers refer into doc, which must stay alive while latest
      // is used.
      if (!slot || (*slot)["cycle"].get<int>() < h["cycle"].get<int>()) slot = &h;
    }
    for (const auto& [path, hp] : latest) {
      const json& h = *hp;
      SCOPED_TRACE(path);
      auto got = file->get_histogram(path);
      const std::string cls = h["class"];
      // Other one-dimensional classes must be refused by name, and they do not add to the checked
      // count.
      if (cls != "TH1F" && cls != "TH1D") {
        ASSERT_FALSE(got.has_value());
        EXPECT_EQ(got.error().to_string(), "unsupported class: " + cls);
        continue;
      }
      ASSERT_TRUE(got.has_value()) << got.error().to_string();
      EXPECT_EQ(got->title, h["title"].get<std::string>());
      EXPECT_EQ(got->n_bins, h["nbins"].get<std::uint64_t>());
      expect_same_doubles(got->bin_edges, h["edges"], "edges");
      expect_same_doubles(got->bin_contents, h["contents"], "contents");
      EXPECT_EQ(got->underflow, h["underflow"].get<double>());
      EXPECT_EQ(got->overflow, h["overflow"].get<double>());
      // An empty list in the dump means that no sumw2 was stored, which the reader must report as
      // absent and not as an empty vector.
      if (h["sumw2"].empty()) {
        EXPECT_FALSE(got->sumw2.has_value());
      } else {
        ASSERT_TRUE(got->sumw2.has_value());
        expect_same_doubles(*got->sumw2, h["sumw2"], "sumw2");
        EXPECT_EQ(got->sumw2_underflow, h["sumw2_underflow"].get<double>());
        EXPECT_EQ(got->sumw2_overflow, h["sumw2_overflow"].get<double>());
      }
      ++checked;
    }
    // Two-dimensional histograms are listed in the dump only to check that they are refused.
    for (const auto& h : doc["th2"]) {
      auto got = file->get_histogram(h["path"].get<std::string>());
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().kind(), root::RootError::Kind::UnsupportedClass);
    }
  }
  EXPECT_GT(checked, 80);
  EXPECT_EQ(histfactory_files, 13) << "every HistFactory input is covered";
}

TEST(ReferenceFiles, TreesMatchTheIndependentDump) {
  auto files = expected_files();
  if (files.empty()) FAIL() << "reference directory absent: " << expected_dir();
  int checked = 0;
  for (const auto& jf : files) {
    json doc = load(jf);
    if (doc["trees"].empty()) continue;
    const std::string source = (reference_dir() / doc["source"].get<std::string>()).string();
    SCOPED_TRACE(source);
    auto file = RootFile::open(source);
    ASSERT_TRUE(file.has_value()) << file.error().to_string();
    for (const auto& t : doc["trees"]) {
      const std::string path = t["path"];
      SCOPED_TRACE(path);
      auto tree = file->get_tree(path);
      if (path.find('/') != std::string::npos) {
        // Trees are looked up among the top directory's keys only.
        ASSERT_FALSE(tree.has_value());
        EXPECT_EQ(tree.error().kind(), root::RootError::Kind::TreeNotFound);
        continue;
      }
      if (t["class"] != "TTree") {
        // Only keys of class TTree are trees here (a TNtuple is refused).
        ASSERT_FALSE(tree.has_value());
        EXPECT_EQ(tree.error().to_string(),
                  "tree not found: '" + path + "' is " + t["class"].get<std::string>() + " not TTree");
        continue;
      }
      ASSERT_TRUE(tree.has_value()) << tree.error().to_string();
      EXPECT_EQ(tree->entries, t["entries"].get<std::int64_t>());
      for (const auto& b : t["branches"]) {
        if (outside_reader(b)) continue;
        const std::string name = b["name"];
        SCOPED_TRACE(name);
        // A missing or unreadable branch is recorded and passed over, so the remaining branches of
        // the tree are still compared.
        if (!tree->find_branch(name)) {
          ADD_FAILURE() << "branch missing";
          continue;
        }
        // Scalar branches go through the jagged reader as well, so one comparison serves every
        // kind.
        auto col = file->read_jagged_branch(*tree, name);
        if (!col) {
          ADD_FAILURE() << col.error().to_string();
          continue;
        }
        EXPECT_EQ(col->entries(), static_cast<std::size_t>(tree->entries));
        // With wrong counts the slices taken below could run outside the values, so the branch is
        // left here.
        if (col->values.size() != b["count"].get<std::size_t>() ||
            col->entries() != static_cast<std::size_t>(tree->entries)) {
          ADD_FAILURE() << "count " << col->values.size() << " want " << b["count"];
          continue;
        }
        double sum = 0, abs_sum = 0;
        for (double v : col->values) sum += v, abs_sum += std::abs(v);
        reference_files_expect_sum(sum, b["sum"].get<double>(), abs_sum, "sum");
        const json& first = b["first"];
        for (std::size_t e = 0; e < first.size(); ++e) {
          // Entry e holds the values from offsets[e] up to but not including offsets[e + 1], so
          // offsets has one more element than there are entries.
          std::vector<double> entry(col->values.begin() + col->offsets[e], col->values.begin() + col->offsets[e + 1]);
          // The dump stores a scalar entry as a bare number, which is wrapped in a one-element
          // array to match the slice.
          json want = first[e].is_array() ? first[e] : json::array({first[e]});
          expect_same_doubles(entry, want, "entry " + std::to_string(e));
        }
        if (b["kind"] == "scalar") {
          // The flat reader is a second way to the same numbers and must agree with the jagged one
          // exactly.
          auto flat = file->read_branch_values(*tree, name);
          ASSERT_TRUE(flat.has_value()) << flat.error().to_string();
          EXPECT_EQ(*flat, col->values);
        }
        ++checked;
      }
    }
  }
  EXPECT_GT(checked, 400);
}

TEST(ReferenceFiles, ConcurrentReadsShareOneFile) {
  const fs::path path = reference_dir() / "root-files" / "uproot-HZZ-zstd.root";
  if (!fs::exists(path)) FAIL() << "reference file absent: " << path;
  auto file = RootFile::open(path.string());
  ASSERT_TRUE(file);
  auto tree = file->get_tree("events");
  ASSERT_TRUE(tree);
  std::vector<JaggedColumn> serial;
  // These columns are read before any thread starts and are the reference that the threads only
  // read from.
  for (const auto& b : tree->branches) serial.push_back(*file->read_jagged_branch(*tree, b.name));
  // Half the threads share the first file and its basket cache; the others
  // read their own copy. Every column must equal the serial read.
  RootFile& f = *file;
  // Threads just count their mismatches here, and the main thread checks the total after joining
  // them.
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop changes it while earlier threads are already
    // running. Everything else is shared by reference.
    threads.emplace_back([&, t] {
      auto fresh = RootFile::open(path.string());
      // Odd threads use the shared file and even ones their own copy. fresh must outlive reader,
      // which may refer to it.
      const RootFile& reader = t % 2 ? f : *fresh;
      for (int round = 0; round < 3; ++round)
        for (std::size_t i = 0; i < tree->branches.size(); ++i) {
          // Each thread starts 7 branches further on, wrapping around, so that threads tend to
          // read different branches at the same time. Thread 2, for example, starts at 14 modulo
          // the branch count.
          std::size_t k = (i + static_cast<std::size_t>(t) * 7) % tree->branches.size();
          auto col = reader.read_jagged_branch(*tree, tree->branches[k].name);
          if (!col || col->values != serial[k].values || col->offsets != serial[k].offsets) ++mismatches;
        }
    });
  }
  // Joining comes first because the threads refer to locals of this test, and because the count is
  // final only once they have ended.
  for (auto& th : threads) th.join();
  EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
}  // namespace qx::root
