// Region blocks: the observable and its edges (explicit Binning or the short
// form), the failures in their order, HIST mode, and the bin-count bound.
#include "translate/trex/region.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "block_fixture.hpp"

namespace qx::translate::trex {
namespace {

using testing::block_of;
using Edges = std::vector<double>;

core::CoreResult<TrexRegion> read(const std::string& entries, bool hist_mode = false) {
  return TrexRegion::from_block(block_of("Region: SR\n" + entries, TrexBlockKind::Region), hist_mode);
}

TEST(TrexRegion, ShortFormAndExplicitBinning) {
  struct Case {
    std::string entries;
    std::string variable;
    Edges edges;
  };
  const double w = 0.9 / 3.0;
  const std::vector<Case> cases = {
      {"Variable: x, 4, 0, 100", "x", {0, 25, 50, 75, 100}},
      {"Variable: m_jj,3,0,0.9", "m_jj", {0.0, 1.0 * w, 2.0 * w, 3.0 * w}},  // not snapped to 0.9
      {"Variable: x,2.5,0,1", "x", {2.5, 0, 1}},
      {"Variable: x,0,5,10", "x", {0, 5, 10}},
      {"Variable: x,3,10,0", "x", {3, 10, 0}},
      {"Variable: x,0,1", "x", {0, 1}},
      {"Variable: x,0,1,2,5", "x", {0, 1, 2, 5}},
      {"Variable: \"jet_pt / 1000\", 2, 0, 500", "jet_pt / 1000", {0, 250, 500}},
      {"Variable: x,10,0,1\nBinning: 0,1,2", "x,10,0,1", {0, 1, 2}},
      {"Var: y\nBinning: [0, 1, 2]", "y", {0, 1, 2}},
      {"Var: y\nBinning: 0;1;2", "y", {0, 1, 2}},
      {"Var: y\nBinning: 0 1 2", "y", {0, 1, 2}},
      {"Var: y\nBinning: [[0,1,2]]", "y", {0, 1, 2}},
      {"Var: y\nBinning: 0,,1,2", "y", {0, 1, 2}},
      {"Var: y\nBinning: 0;1,2", "y", {0, 1, 2}},
      {"Var: y\nBinning: 3,2,1", "y", {3, 2, 1}},
      {"Var: y\nBinEdges: 5,6\nBinning: 0,1", "y", {0, 1}},   // Binning wins wherever it stands
      {"Variable: a,1,0,1\nVariable: b,1,0,2", "b", {0, 2}},  // the later line
      {"vAriAbLe: z,1,0,1\nVariables: q,1,0,9", "z", {0, 1}},
  };
  for (const Case& c : cases) {
    const auto r = read(c.entries);
    ASSERT_TRUE(r.has_value()) << c.entries << ": " << r.error().to_string();
    EXPECT_EQ(r->variable, c.variable) << c.entries;
    EXPECT_EQ(r->edges, c.edges) << c.entries;
  }
  EXPECT_NE(read("Variable: m_jj,3,0,0.9")->edges->back(), 0.9);
  EXPECT_EQ(read("Variable: x,10.0000000000001,0,1")->edges->size(), 11u);
  const auto with_nan = read("Var: y\nBinning: 0,nan,1");
  ASSERT_TRUE(with_nan.has_value());
  EXPECT_TRUE(std::isnan((*with_nan->edges)[1]));
}

TEST(TrexRegion, FailuresNameTheRegionOrTheValue) {
  const std::string short_form =
      "Validation error: Region 'SR' missing Binning; expected either `Binning:`/`BinEdges:` or a TREx-style "
      "`Variable: expr,nbins,lo,hi`";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "Validation error: Region 'SR' missing Variable (line 0)"},
      {"Label: a\nSelection: b", "Validation error: Region 'SR' missing Variable (line 2)"},
      {"Variable: x,5", short_form},
      {"Variable: x", short_form},
      {"Variable: x,10,0,abc", short_form},
      {"Variable: jet_pt / 1000, 10, 0, 500", short_form},
      {"Var: y\nBinning: 5", "Validation error: binning must have >= 2 edges, got: \"5\""},
      {"Var: y\nBinning: []", "Validation error: binning must have >= 2 edges, got: \"[]\""},
      {"Var: y\nBinning: 0,a,2", "Validation error: invalid float: \"a\""},
      {"Var: y\nBinning: 0 1, 2", "Validation error: invalid float: \"0 1\""},
      {"Var: y\nBinning: \"\\t5\"", "Validation error: binning must have >= 2 edges, got: \"\\t5\""},
  };
  for (const auto& [entries, message] : cases) {
    const auto r = read(entries);
    ASSERT_FALSE(r.has_value()) << entries;
    EXPECT_EQ(r.error().to_string(), message) << entries;
  }
}

TEST(TrexRegion, ShortFormBinCountIsBounded) {
  // A count whose edges would not fit in memory is refused before any edge
  // is computed, in the region's words.
  for (const char* count : {"1e15", "10000001"}) {
    const auto r = read(std::string("Variable: x,") + count + ",0,1");
    ASSERT_FALSE(r.has_value()) << count;
    EXPECT_EQ(r.error().kind(), core::CoreError::Kind::Validation);
    EXPECT_EQ(r.error().to_string(), std::string("Validation error: Region 'SR' binning asks for \"") + count +
                                         "\" bins; at most 10000000 bins are supported");
  }
  EXPECT_EQ(read("Variable: x,1000,0,1")->edges->size(), 1001u);
}

TEST(TrexRegion, HistModeAndStoredSettings) {
  const auto hist = read("Variable: x\nSelection: s\nDataFile: d.root\nDataTree: t", true);
  ASSERT_TRUE(hist.has_value());
  EXPECT_EQ(hist->variable, std::nullopt);
  EXPECT_EQ(hist->edges, std::nullopt);
  EXPECT_EQ(hist->selection, "s");
  EXPECT_EQ(hist->data_file, std::filesystem::path("d.root"));
  EXPECT_EQ(hist->data_tree_name, "t");
  EXPECT_TRUE(read("", true).has_value());

  const auto r = read(
      "Var: y\nBinning: 0,1\nCut: c\nSelection: s\nLogScale: maybe\nAutomaticDropBins:\nRebinning: 2\n"
      "Rebin: 4\nType: SIGNAL\nMCweight: w\nDataTree: a\nDataTreeName: b");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->selection, "s");
  EXPECT_EQ(r->log_scale, std::nullopt);
  EXPECT_EQ(r->automatic_drop_bins, true);
  EXPECT_EQ(r->rebin, "4");
  EXPECT_EQ(r->region_type, "SIGNAL");
  EXPECT_EQ(r->mc_weight, "w");
  EXPECT_EQ(r->data_tree_name, "b");
}

}  // namespace
}  // namespace qx::translate::trex
