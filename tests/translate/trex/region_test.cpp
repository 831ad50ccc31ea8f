// Region blocks: the observable and its edges (explicit Binning or the short
// form), the failures in their order, edges, counts and ranges that cannot
// be, HIST mode, values read whole, and the bin-count bound.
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
  // The width is computed here with the same division a short form of 3 bins from 0 to 0.9
  // implies, because the edges are compared bit for bit. Writing 0.3, 0.6 and 0.9 as literals
  // would not give the same doubles.
  const double w = 0.9 / 3.0;
  // With Binning present the numbers of the Variable only set the grid: 10 bins from 0 to 1 are
  // 0.1 wide, so 0.5 is one of their edges and may be kept. `x,0,1` has too few numbers for a
  // short form, yet with Binning beside it the whole text is taken as the variable. Keys ignore
  // case, but `Variables` is not another spelling of `Variable`, so z stays the observable.
  const std::vector<Case> cases = {
      {"Variable: x, 4, 0, 100", "x", {0, 25, 50, 75, 100}},
      {"Variable: m_jj,3,0,0.9", "m_jj", {0.0, 1.0 * w, 2.0 * w, 3.0 * w}},  // not snapped to 0.9
      {"Variable: \"jet_pt / 1000\", 2, 0, 500", "jet_pt / 1000", {0, 250, 500}},
      // TREx fills the equal bins and rebins them to the Binning edges.
      {"Variable: x,10,0,1\nBinning: 0,0.5,1", "x", {0, 0.5, 1}},
      {"Variable: \"x\", 10, -5e6, 5e6\nBinning: -5e6,0,4e6", "x", {-5e6, 0, 4e6}},
      {"Variable: x,0,1\nBinning: 0,1", "x,0,1", {0, 1}},
      {"Var: y\nBinning: [0, 1, 2]", "y", {0, 1, 2}},
      {"Var: y\nBinning: 0;1;2", "y", {0, 1, 2}},
      {"Var: y\nBinning: 0 1 2", "y", {0, 1, 2}},
      {"Var: y\nBinning: [[0,1,2]]", "y", {0, 1, 2}},
      {"Var: y\nBinning: 0,,1,2", "y", {0, 1, 2}},
      {"Var: y\nBinning: 0;1,2", "y", {0, 1, 2}},
      {"Var: y\nBinEdges: 5,6\nBinning: 0,1", "y", {0, 1}},   // Binning wins wherever it stands
      {"Variable: a,1,0,1\nVariable: b,1,0,2", "b", {0, 2}},  // the later line
      {"vAriAbLe: z,1,0,1\nVariables: q,1,0,9", "z", {0, 1}},
  };
  for (const Case& c : cases) {
    const auto r = read(c.entries);
    // Stops the test at the first case that fails to read, since the checks below dereference the
    // result. The error text is streamed only when the assertion fails, so error() is not called
    // on a good result.
    ASSERT_TRUE(r.has_value()) << c.entries << ": " << r.error().to_string();
    EXPECT_EQ(r->variable, c.variable) << c.entries;
    // This is exact equality of doubles, with no tolerance, and an absent edge list would also
    // compare unequal.
    EXPECT_EQ(r->edges, c.edges) << c.entries;
  }
  // Three times the width falls beside the double nearest 0.9, and the last edge must stay there.
  // Setting it to the written upper limit would break this check.
  EXPECT_NE(read("Variable: m_jj,3,0,0.9")->edges->back(), 0.9);
  // A count within rounding of a whole number is accepted: 10.0000000000001 gives 10 bins and so
  // 11 edges, while 2.5 is refused in the next test.
  EXPECT_EQ(read("Variable: x,10.0000000000001,0,1")->edges->size(), 11u);
}

// Edges that do not increase strictly or are not finite, and a short form
// whose bin count is not a positive whole number or whose range is empty,
// would fill another histogram than the one written.
TEST(TrexRegion, EdgesCountsAndRangesThatCannotBeAreRefused) {
  const std::string edges = "Validation error: line 3: Region 'SR' Binning: bin edges must be finite and strictly "
                            "increasing: ";
  // The number that ends this message counts the items after the expression, so `x,0,1` reports 2
  // and `x,0,1,2,5` reports 4. The value is then quoted whole, with the quotes inside it escaped.
  const std::string count_form =
      "Validation error: line 2: Region 'SR' Variable: expected `expr,nbins,lo,hi` (three numbers after the "
      "expression; other bin edges are given by Binning), got ";
  const std::string count =
      "Validation error: line 2: Region 'SR' Variable: the bin count of `expr,nbins,lo,hi` must be a positive whole "
      "number, got ";
  // Equal limits are refused like reversed ones, as a range from 1 to 1 has no width. NaN needs
  // care in such a check, because every ordered comparison with it is false.
  const std::string range =
      "Validation error: line 2: Region 'SR' Variable: the range of `expr,nbins,lo,hi` must be finite with lo below "
      "hi, got ";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Var: y\nBinning: -100,-50,-20,20,0,50,100", edges + "edge 5 (0) is not above edge 4 (20)"},
      {"Var: y\nBinning: 0,50,50", edges + "edge 3 (50) is not above edge 2 (50)"},
      {"Var: y\nBinning: 3,2,1", edges + "edge 2 (2) is not above edge 1 (3)"},
      {"Var: y\nBinning: 0,nan,1", edges + "edge 2 is NaN"},
      {"Var: y\nBinning: 0,1,inf", edges + "edge 3 is inf"},
      // Other counts of numbers are no bin count and range: a line one field
      // too long would be read as other bins.
      {"Variable: x,0,1", count_form + "2 in \"x,0,1\""},
      {"Variable: x,0,1,2,5", count_form + "4 in \"x,0,1,2,5\""},
      {"Variable: \"HT_all/1e3\",6,200,800,1000", count_form + "4 in \"\\\"HT_all/1e3\\\",6,200,800,1000\""},
      {"Variable: x,5", count_form + "1 in \"x,5\""},
      {"Variable: \"MET_px\",-8,-60,60", count + "\"-8\""},
      {"Variable: x,0,5,10", count + "\"0\""},
      {"Variable: x,2.5,0,1", count + "\"2.5\""},
      {"Variable: x,nan,0,1", count + "\"nan\""},
      {"Variable: x,8,-60,nan", range + "\"-60\" and \"nan\""},
      {"Variable: x,3,10,0", range + "\"10\" and \"0\""},
      {"Variable: x,2,1,1", range + "\"1\" and \"1\""},
      {"Variable: x,2,-inf,1", range + "\"-inf\" and \"1\""},
  };
  for (const auto& [entries, message] : cases) {
    const auto r = read(entries);
    ASSERT_FALSE(r.has_value()) << entries;
    // The whole text is compared, so a change to the wording, the line number or the way a number
    // is printed shows up here.
    EXPECT_EQ(r.error().to_string(), message) << entries;
  }
}

TEST(TrexRegion, FailuresNameTheRegionOrTheValue) {
  // This message carries no line number, unlike the others that concern the Variable.
  const std::string short_form =
      "Validation error: Region 'SR' missing Binning; expected either `Binning:`/`BinEdges:` or a TREx-style "
      "`Variable: expr,nbins,lo,hi`";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "Validation error: Region 'SR' missing Variable (line 0)"},
      {"Label: a\nSelection: b", "Validation error: Region 'SR' missing Variable (line 2)"},
      {"Variable: x", short_form},
      {"Variable: x,10,0,abc",
       "Validation error: line 2: Region 'SR' Variable: \"abc\" is not a number; expected `expr,nbins,lo,hi` (or "
       "the edges in Binning)"},
      {"Variable: jet_pt / 1000, 10, 0, 500",
       "Validation error: line 2: Region 'SR' Variable: \"/\" is not a number; expected `expr,nbins,lo,hi` (or "
       "the edges in Binning)"},
      {"Var: y\nBinning: 5", "Validation error: line 3: Region 'SR' Binning: binning must have >= 2 edges, got: \"5\""},
      {"Var: y\nBinning: []",
       "Validation error: line 3: Region 'SR' Binning: binning must have >= 2 edges, got: \"[]\""},
      {"Var: y\nBinning: 0,a,2",
       "Validation error: line 3: Region 'SR' Binning: invalid float: \"a\"; expected the bin edges as numbers"},
      {"Var: y\nBinning: 0 1, 2",
       "Validation error: line 3: Region 'SR' Binning: invalid float: \"0 1\"; expected the bin edges as numbers"},
      {"Var: y\nBinning: \"\\t5\"",
       "Validation error: line 3: Region 'SR' Binning: binning must have >= 2 edges, got: \"\\t5\""},
      // Edges the equal bins of the Variable cannot be rebinned to.
      {"Variable: x,10,0,1\nBinning: 0,1,2",
       "Validation error: line 3: Region 'SR' Binning: the edge 2 is not an edge of the \"10\" equal bins from \"0\" "
       "to \"1\" of line 2's Variable, which TREx rebins to these edges"},
      {"Variable: x,10,0,1\nBinning: 0,0.55,1",
       "Validation error: line 3: Region 'SR' Binning: the edge 0.55 is not an edge of the \"10\" equal bins from "
       "\"0\" to \"1\" of line 2's Variable, which TREx rebins to these edges"},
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
    // Two sizes are tried: 1e15, a whole number in exponent form, and 10000001, the first count
    // above the limit.
    const auto r = read(std::string("Variable: x,") + count + ",0,1");
    ASSERT_FALSE(r.has_value()) << count;
    EXPECT_EQ(r.error().kind(), core::CoreError::Kind::Validation);
    // The count is quoted as it was written, so 1e15 is not spelled out in digits.
    EXPECT_EQ(r.error().to_string(), std::string("Validation error: Region 'SR' binning asks for \"") + count +
                                         "\" bins; at most 10000000 bins are supported");
  }
  EXPECT_EQ(read("Variable: x,1000,0,1")->edges->size(), 1001u);
}

TEST(TrexRegion, HistModeAndStoredSettings) {
  const auto hist = read("Variable: x\nSelection: s\nDataFile: d.root\nDataTree: t", true);
  ASSERT_TRUE(hist.has_value());
  // The Variable line is present in the text, but HIST mode leaves both the observable and the
  // edges unset.
  EXPECT_EQ(hist->variable, std::nullopt);
  EXPECT_EQ(hist->edges, std::nullopt);
  EXPECT_EQ(hist->selection, "s");
  EXPECT_EQ(hist->data_file, std::filesystem::path("d.root"));
  EXPECT_EQ(hist->data_tree_name, "t");
  // Even a block with nothing but its header reads in HIST mode, where the other mode reports a
  // missing Variable.
  EXPECT_TRUE(read("", true).has_value());

  // Some settings are given twice under different keys, Cut with Selection and DataTree with
  // DataTreeName, to fix which one is kept. AutomaticDropBins has no value and counts as switched
  // on.
  const auto r = read(
      "Var: y,8,0,1\nCut: c\nSelection: s\nLogScale: no\nAutomaticDropBins:\n"
      "Rebin: 4\nType: SIGNAL\nMCweight: w\nDataTree: a\nDataTreeName: b");
  ASSERT_TRUE(r.has_value()) << r.error().to_string();
  EXPECT_EQ(r->selection, "s");
  EXPECT_EQ(r->log_scale, false);
  EXPECT_EQ(r->automatic_drop_bins, true);
  EXPECT_EQ(r->rebin, 4u);
  // The 8 bins are 0.125 wide, and keeping every fourth edge leaves 0, 0.5 and 1.
  EXPECT_EQ(r->edges, (std::vector<double>{0.0, 0.5, 1.0}));  // 8 bins merged by 4
  EXPECT_EQ(r->region_type, "SIGNAL");
  EXPECT_EQ(r->mc_weight, "w");
  EXPECT_EQ(r->data_tree_name, "b");

  // Booleans and region types read whole, in either mode.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"LogScale: maybe", "line 2: Region 'SR' LogScale: expected TRUE or FALSE (or yes/no, on/off, 1/0), got \"maybe\""},
      {"Type: SIGNL", "line 2: Region 'SR' Type: unknown region type `SIGNL` (did you mean `SIGNAL`?)"},
      {"Type:", "line 2: Region 'SR' Type: unknown region type `` (expected one of `SIGNAL`, `CONTROL`, `VALIDATION`)"},
  };
  for (const auto& [entries, message] : refused) {
    for (const bool hist_mode : {false, true}) {
      const auto bad = read(entries + "\nVar: y\nBinning: 0,1", hist_mode);
      ASSERT_FALSE(bad.has_value()) << entries;
      EXPECT_EQ(bad.error().to_string(), "Validation error: " + message);
    }
  }
  // The type is matched without regard to case but stored as written, so code that compares
  // region_type must not expect capitals.
  EXPECT_EQ(read("Var: y\nBinning: 0,1\nType: validation")->region_type, "validation");
}

}  // namespace
}  // namespace qx::translate::trex
