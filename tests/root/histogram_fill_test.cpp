// Histogram filling over in-memory columns: bins, flows, NaN values,
// selections, negative-weight policies, errors and chunked evaluation.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "root/fill/histogram_fill.hpp"

namespace qx::root::fill {
namespace {

// Drives the histogram filler with small in-memory columns whose results can be worked out by
// hand, then with long columns checked against plain loops. The helpers compile expressions, build
// a spec and run a single fill, while tests that expect an error call the fill functions directly.
// A row passes through the selection, the weight policy and the bin search, and the tests pin what
// each stage does to sums, counts and messages. Sums are compared exactly, so the order of
// additions matters.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

expr::CompiledExpr ex(const std::string& text) {
  auto r = expr::CompiledExpr::compile(text);
  EXPECT_TRUE(r.has_value()) << text;
  // A failed compile is recorded as a test failure, and a default expression is returned so that
  // the caller can go on.
  return r ? std::move(*r) : expr::CompiledExpr();
}

HistogramFillSpec spec(const std::string& variable, std::vector<double> edges) {
  HistogramFillSpec s;
  // The fixed name is what appears as spec='h' in the expected error messages.
  s.name = "h";
  s.variable = ex(variable);
  s.bin_edges = std::move(edges);
  return s;
}

FilledHistogram fill_one(const HistogramFillSpec& s, const ColumnMap& columns) {
  auto r = fill_histograms({s}, columns);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().to_string());
  return r ? r->front() : FilledHistogram{};
}

TEST(HistogramFill, BinsAndFlows) {
  // Nine rows: four land in bins, two below, two at or above the last edge, and one is NaN. Bins
  // are closed below and open above, so 1.0 goes to the second bin and 2.0 is overflow.
  const ColumnMap cols = {{"x", {0.0, 1.0, 2.0, -0.0, -1e-300, kInf, -kInf, 1.5, kNaN}}};
  const FilledHistogram h = fill_one(spec("x", {0, 1, 2}), cols);
  EXPECT_EQ(h.sumw, (std::vector<double>{2, 2}));  // 0, -0 | 1, 1.5
  EXPECT_EQ(h.sumw2, (std::vector<double>{2, 2}));
  EXPECT_EQ(h.underflow_sumw, 2);  // -1e-300, -inf
  EXPECT_EQ(h.overflow_sumw, 2);   // 2, +inf
  EXPECT_EQ(h.entries, 4u);
  EXPECT_EQ(h.nan_count, 1u);
  EXPECT_EQ(h.name, "h");
  EXPECT_EQ(h.bin_edges, (std::vector<double>{0, 1, 2}));

  HistogramFillSpec flow = spec("x", {0, 1, 2});
  // Flow rows are now added to the outer bins, 2 + 2 in each, and count as entries, 4 + 4. The
  // separate underflow and overflow totals are still reported, and the NaN row stays out of both.
  flow.include_flow = true;
  const FilledHistogram f = fill_one(flow, cols);
  EXPECT_EQ(f.sumw, (std::vector<double>{4, 4}));
  EXPECT_EQ(f.underflow_sumw, 2);
  EXPECT_EQ(f.overflow_sumw2, 2);
  EXPECT_EQ(f.entries, 8u);
  EXPECT_EQ(f.nan_count, 1u);
}

TEST(HistogramFill, BinSearchOverManyAndRepeatedEdges) {
  std::vector<double> edges;
  for (int i = 0; i <= 10; ++i) edges.push_back(i * 0.5);
  FlatColumn xs;
  for (int i = 0; i < 100; ++i) xs.push_back(i * 0.05);
  const FilledHistogram h = fill_one(spec("x", edges), {{"x", xs}});
  for (std::size_t b = 0; b < 10; ++b) {
    // The expected count is taken from the same doubles instead of assuming ten per bin, because
    // multiples of 0.05 are not exact and may fall just beside an edge.
    double expected = 0;
    for (double x : xs) expected += (x >= edges[b] && x < edges[b + 1]) ? 1 : 0;
    EXPECT_EQ(h.sumw[b], expected) << "bin " << b;
  }
  // With repeated edges the largest i with edge i <= x wins.
  const FilledHistogram r = fill_one(spec("x", {0, 1, 1, 2}), {{"x", {1.0, 0.5}}});
  // 0.5 goes to bin 0. For 1.0 the edges at index 1 and 2 both match, so bin 2 gets it and the
  // zero-width bin between them stays empty.
  EXPECT_EQ(r.sumw, (std::vector<double>{1, 0, 1}));
}

TEST(HistogramFill, SelectionsAndWeights) {
  // A selection value of 0, -0 or below drops the row, so the first three rows vanish. The
  // remaining rows carry weights 3, -0.5 and -2, the last one with a NaN variable.
  const ColumnMap cols = {{"x", {0.5, 0.5, 0.5, 0.5, 0.5, kNaN}},
                          {"s", {0.0, -1.0, -0.0, kNaN, 2.0, 1.0}},
                          {"w", {1.0, 1.0, 1.0, 3.0, -0.5, -2.0}}};
  HistogramFillSpec s = spec("x", {0, 1});
  s.selection = ex("s");
  s.weight = ex("w");
  const FilledHistogram keep = fill_one(s, cols);
  EXPECT_EQ(keep.sumw, (std::vector<double>{2.5}));  // 3 (NaN selection keeps) - 0.5
  // 3 * 3 + 0.5 * 0.5 = 9.25, since the sign of a weight is lost in its square.
  EXPECT_EQ(keep.sumw2, (std::vector<double>{9.25}));
  EXPECT_EQ(keep.negative_weight_count, 2u);  // the NaN-variable row still counts its weight
  EXPECT_EQ(keep.nan_count, 1u);
  EXPECT_EQ(keep.entries, 2u);

  // Clamping turns -0.5 into 0, so the sums become 3 and 9. The row still counts as an entry and
  // still as a negative weight.
  s.negative_weights = NegativeWeightPolicy::ClampToZero;
  const FilledHistogram clamp = fill_one(s, cols);
  EXPECT_EQ(clamp.sumw, (std::vector<double>{3.0}));
  EXPECT_EQ(clamp.sumw2, (std::vector<double>{9.0}));
  EXPECT_EQ(clamp.negative_weight_count, 2u);
  EXPECT_EQ(clamp.entries, 2u);

  // The reported entry is the row index in the columns, not a position among the selected rows:
  // row 4 is the first selected one with a negative weight.
  s.negative_weights = NegativeWeightPolicy::Error;
  auto err = fill_histograms({s}, cols);
  ASSERT_FALSE(err.has_value());
  EXPECT_EQ(err.error().kind(), root::RootError::Kind::HistogramFill);
  EXPECT_EQ(err.error().to_string(), "histogram fill error: negative weight (spec='h', entry=4, weight=-0.5)");

  // NaN and -0.0 weights are not negative.
  HistogramFillSpec z = spec("x", {0, 1});
  z.weight = ex("w");
  z.negative_weights = NegativeWeightPolicy::Error;
  auto ok = fill_histograms({z}, {{"x", {0.5, 0.5}}, {"w", {-0.0, kNaN}}});
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ((*ok)[0].negative_weight_count, 0u);
  // A constant is subtracted to get a whole-number weight, which the message prints as -1 without
  // a decimal part.
  z.weight = ex("w - 1");
  auto whole = fill_histograms({z}, {{"x", {0.5}}, {"w", {0.0}}});
  ASSERT_FALSE(whole.has_value());
  EXPECT_EQ(whole.error().message(), "negative weight (spec='h', entry=0, weight=-1)");
}

TEST(HistogramFill, EdgeListsWithoutBins) {
  // A single edge makes no bins. That is an error only once a row passes the selection: x = 1 and
  // 2 do not, while 7 does.
  HistogramFillSpec one = spec("x", {1.0});
  one.selection = ex("x > 5");
  auto none_selected = fill_histograms({one}, {{"x", {1.0, 2.0}}});
  ASSERT_TRUE(none_selected.has_value());
  EXPECT_TRUE((*none_selected)[0].sumw.empty());
  auto selected = fill_histograms({one}, {{"x", {1.0, 7.0}}});
  ASSERT_FALSE(selected.has_value());
  EXPECT_EQ(selected.error().to_string(),
            "histogram fill error: invalid bin_edges for spec='h' (len(edges)=1, n_bins=0)");
  auto no_edges = fill_histograms({spec("x", {})}, {{"x", {1.0}}});
  ASSERT_FALSE(no_edges.has_value());
  EXPECT_EQ(no_edges.error().message(), "invalid bin_edges for spec='h' (len(edges)=0, n_bins=0)");
}

TEST(HistogramFill, MissingColumnsAndEmptyInputs) {
  auto empty_specs = fill_histograms({}, {});
  ASSERT_TRUE(empty_specs.has_value());
  EXPECT_TRUE(empty_specs->empty());

  HistogramFillSpec s = spec("2", {0, 1, 3});
  s.weight = ex("a + b");
  // The first spec is valid, yet the whole call fails. Of the two absent columns in "a + b", the
  // message names the first.
  auto missing = fill_histograms({spec("1", {0, 1}), s}, {});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().to_string(), "expression error: missing column: 'a'");

  // Without columns there are no rows, so even a constant variable fills nothing and the bins come
  // back as zeros.
  auto constants = fill_histograms({spec("2", {0, 1, 3})}, {});
  ASSERT_TRUE(constants.has_value());
  EXPECT_EQ((*constants)[0].sumw, (std::vector<double>{0, 0}));
  EXPECT_EQ((*constants)[0].entries, 0u);

  // A constant variable over rows fills every row.
  auto spread = fill_histograms({spec("2", {0, 1, 3})}, {{"x", {1, 2, 3}}});
  ASSERT_TRUE(spread.has_value());
  EXPECT_EQ((*spread)[0].sumw, (std::vector<double>{0, 3}));
}

TEST(HistogramFill, JaggedColumns) {
  const std::vector<double> values = {10, 20, 30, 7};
  // The offsets split the values into the entries {10, 20, 30}, {} and {7}.
  const std::vector<std::uint64_t> offsets = {0, 3, 3, 4};
  const JaggedViewMap jagged = {{"jet_pt", expr::JaggedView{values, offsets}}};
  // No scalar column: 3 rows from the jagged column.
  auto h = fill_histograms_with_jagged({spec("jet_pt[1-1]", {0, 8, 40})}, {}, jagged);
  ASSERT_TRUE(h.has_value()) << h.error().to_string();
  EXPECT_EQ((*h)[0].sumw, (std::vector<double>{2, 1}));  // 0 (empty entry), 7 | 10

  // The rows read jet_pt[2] = 30, then the fallback -1, then jet_pt[0] = 7: one in each bin and
  // one underflow.
  auto last =
      fill_histograms_with_jagged({spec("njet > 0 ? jet_pt[njet-1] : -1", {0, 8, 40})}, {{"njet", {3, 0, 1}}}, jagged);
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ((*last)[0].sumw, (std::vector<double>{1, 1}));
  EXPECT_EQ((*last)[0].underflow_sumw, 1);

  // Once a jagged map is given, an unknown jagged name is an error, unlike the plain fill below.
  auto missing = fill_histograms_with_jagged({spec("el_pt[n]", {0, 1})}, {{"n", {0, 0, 0}}}, jagged);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "missing jagged column: 'el_pt'");

  // Without jagged columns a computed index reads NaN.
  auto plain = fill_histograms({spec("jet_pt[n]", {0, 100})}, {{"n", {0, 0}}});
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ((*plain)[0].nan_count, 2u);
}

TEST(HistogramFill, ChunkedEvaluationGivesTheSameHistograms) {
  // 131077 rows, so any power-of-two chunk from 8 to 131072 rows leaves a partial last chunk of 5.
  const std::size_t n = 0x20000 + 5;
  FlatColumn x(n), w(n);
  for (std::size_t i = 0; i < n; ++i) {
    x[i] = std::sin(static_cast<double>(i)) * 3.0;
    // Weights run from about -0.5 to 1.5, which gives the w > 0 part of the selection rows to
    // reject.
    w[i] = 0.5 + std::cos(static_cast<double>(i) * 0.37);
  }
  HistogramFillSpec s = spec("x * 1.5", {-4, -2, 0, 2, 4});
  s.weight = ex("w");
  s.selection = ex("abs(x) > 0.1 && w > 0");
  auto big = fill_histograms({s}, {{"x", x}, {"w", w}});
  ASSERT_TRUE(big.has_value());
  std::vector<double> sumw(4, 0.0), sumw2(4, 0.0);
  const std::vector<double> edges = {-4, -2, 0, 2, 4};
  // The reference loop adds in row order. Floating-point sums depend on that order, so the exact
  // comparison below also requires the filler to add in row order.
  for (std::size_t i = 0; i < n; ++i) {
    if (!(std::fabs(x[i]) > 0.1 && w[i] > 0)) continue;
    const double v = x[i] * 1.5;
    for (std::size_t b = 0; b < 4; ++b) {
      if (v >= edges[b] && v < edges[b + 1]) {
        sumw[b] += w[i];
        sumw2[b] += w[i] * w[i];
      }
    }
  }
  EXPECT_EQ((*big)[0].sumw, sumw);
  EXPECT_EQ((*big)[0].sumw2, sumw2);
  // The forced row-wise evaluation gives identical sums.
  const ColumnMap cols = {{"x", x}, {"w", w}};
  auto row_wise = fill_histograms_from({s}, MapColumnSource(&cols), EvalMode::RowWise);
  ASSERT_TRUE(row_wise.has_value());
  EXPECT_EQ((*row_wise)[0].sumw, sumw);
}

TEST(HistogramFill, LongJaggedColumnsAndLateErrors) {
  // Entry r holds r % 4 values 10r, 10r+1, ...; many thousands of rows.
  const std::size_t n = 20011;
  std::vector<double> values;
  std::vector<std::uint64_t> offsets = {0};
  FlatColumn count(n);
  for (std::size_t r = 0; r < n; ++r) {
    count[r] = static_cast<double>(r % 4);
    for (std::size_t k = 0; k < r % 4; ++k) values.push_back(10.0 * r + k);
    offsets.push_back(values.size());
  }
  const JaggedViewMap jagged = {{"v", expr::JaggedView{values, offsets}}};
  HistogramFillSpec s = spec("n > 0 ? v[n-1] : -1", {0, 1e5, 3e5});
  // v[n - n] is the first value of the entry, 10r, so the weight is r. An empty entry reads 0 and
  // weighs nothing.
  s.weight = ex("v[n - n] / 10");
  auto h = fill_histograms_with_jagged({s}, {{"n", count}}, jagged);
  ASSERT_TRUE(h.has_value());
  double low = 0, high = 0, under = 0;
  for (std::size_t r = 0; r < n; ++r) {
    // All weights are whole numbers with a total far below 2^53, so these sums are exact in any
    // order.
    const double w = r % 4 ? static_cast<double>(r) : 0.0;
    const double x = r % 4 ? 10.0 * r + (r % 4 - 1) : -1.0;
    if (x < 0) {
      under += w;
    } else if (x < 1e5) {
      low += w;
    } else {
      high += w;
    }
  }
  EXPECT_EQ((*h)[0].sumw, (std::vector<double>{low, high}));
  EXPECT_EQ((*h)[0].underflow_sumw, under);

  HistogramFillSpec e = spec("n", {0, 10});
  // The weight turns negative only where n is 3 and the last value 10r + 2 exceeds 150000. The
  // first such row with r % 4 == 3 is 15003, where 3 - 4 = -1. The entry number must therefore
  // count from the start of the column, even this far in.
  e.weight = ex("n - (n == 3) * 4 * (v[n - 1] > 150000)");
  e.negative_weights = NegativeWeightPolicy::Error;
  auto err = fill_histograms_with_jagged({e}, {{"n", count}}, jagged);
  ASSERT_FALSE(err.has_value());
  EXPECT_EQ(err.error().message(), "negative weight (spec='h', entry=15003, weight=-1)");
}

}  // namespace
}  // namespace qx::root::fill
