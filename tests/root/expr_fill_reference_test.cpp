// Expressions and histogram fills over real tree branches of the sample ROOT
// files (reference/root-files): both evaluators against each other bit for
// bit and against values computed here from the same columns; fills against
// the independent dump in reference/root-files/expected (jsroot, cross-
// checked by a raw decoder): entry counts exactly, sums of values to a
// relative 1e-12 (the dump's own stated agreement).
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "root/expr/compiled_expr.hpp"
#include "root/expr/kernels.hpp"
#include "root/expr/row_eval.hpp"
#include "root/file.hpp"
#include "root/fill/tree_fill.hpp"
#include "test_paths.hpp"

namespace qx::root {
namespace {

namespace fs = std::filesystem;
using expr::CompiledExpr;
using fill::FilledHistogram;
using fill::HistogramFillSpec;
using nlohmann::json;

fs::path root_files() { return fs::path(TARVELIN_REFERENCE_DIR) / "root-files"; }

// FAIL returns from the function it is written in. As a macro this ends the test itself, whereas a
// helper function would only return to a test that carries on.
#define REQUIRE_REFERENCE()                                                           \
  if (!fs::is_directory(root_files() / "expected")) {                                 \
    FAIL() << "reference/root-files not found beside the repository; skipping"; \
  }

// Returns a copy of one branch's entry from the expected JSON. Only the first tree of the dump is
// searched. An unknown name records a failure and gives an empty object, so callers must ask for
// branches the dump has.
json branch_dump(const std::string& file, const std::string& branch) {
  std::ifstream in(root_files() / "expected" / (file + ".json"));
  const json doc = json::parse(in);
  for (const json& b : doc["trees"][0]["branches"]) {
    if (b["name"] == branch) return b;
  }
  ADD_FAILURE() << branch << " not in the dump of " << file;
  return json::object();
}

// File and tree are kept together because every branch read goes through the file and takes the
// tree as its argument.
struct OpenTree {
  RootFile file;
  RootTree tree;
};

// Opens a sample file's tree; a failure here is a failure of the reader the
// rest of the test stands on, so it aborts the program with the reason.
OpenTree open_tree(const std::string& file, const std::string& tree) {
  auto f = RootFile::open((root_files() / file).string());
  if (!f) {
    ADD_FAILURE() << file << ": " << f.error().to_string();
    std::abort();
  }
  auto t = f->get_tree(tree);
  if (!t) {
    ADD_FAILURE() << file << " " << tree << ": " << t.error().to_string();
    std::abort();
  }
  return OpenTree{std::move(*f), std::move(*t)};
}

CompiledExpr compiled(const std::string& text) {
  auto r = CompiledExpr::compile(text);
  EXPECT_TRUE(r.has_value()) << text;
  return r ? std::move(*r) : CompiledExpr();
}

// Stricter than ==, since 0.0 and -0.0 count as different, but any NaN matches any other NaN
// whatever its bits.
bool same_value(double a, double b) {
  if (std::isnan(a) && std::isnan(b)) return true;
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

// Columns of HZZ's events tree under the names expressions use.
struct HzzColumns {
  // jet_px0 is the flat column of the constant index Jet_Px[0], while jet_px holds all elements
  // with their offsets. Expressions reach the same branch through both.
  FlatColumn njet, nmuon, met_px, met_py, weight, trigger, jet_px0;
  JaggedColumn jet_px;
};

TEST(ExprReference, BothEvaluatorsAgreeWithHandValuesOnHzz) {
  REQUIRE_REFERENCE();
  OpenTree t = open_tree("uproot-HZZ.root", "events");
  HzzColumns c;
  // The ASSERT leaves only this lambda, not the test. After a failed read the test goes on with an
  // empty column and a recorded failure.
  auto read = [&](const char* name, FlatColumn& into) {
    auto v = t.file.read_branch_values(t.tree, name);
    ASSERT_TRUE(v.has_value()) << name;
    into = std::move(*v);
  };
  read("NJet", c.njet);
  read("NMuon", c.nmuon);
  read("MET_px", c.met_px);
  read("MET_py", c.met_py);
  read("EventWeight", c.weight);
  read("triggerIsoMu24", c.trigger);
  read("Jet_Px[0]", c.jet_px0);
  auto jagged = t.file.read_jagged_branch(t.tree, "Jet_Px");
  ASSERT_TRUE(jagged.has_value());
  c.jet_px = std::move(*jagged);
  const std::size_t n = c.njet.size();
  ASSERT_EQ(n, 2421u);
  // The columns are the dump's values.
  EXPECT_EQ(std::vector<double>(c.njet.begin(), c.njet.begin() + 5), (std::vector<double>{0, 1, 0, 3, 2}));
  EXPECT_EQ(c.met_px[0], branch_dump("uproot-HZZ.root", "MET_px")["first"][0].get<double>());

  // The value a computed index must give: entry r owns the values from offsets[r] up to offsets[r
  // + 1], and an index outside them reads 0. The sign and finiteness are checked before the cast,
  // since converting a negative or non-finite number to unsigned is undefined or meaningless.
  // Fractions are cut off, so with NJet = 3 the index NJet - 0.5 is 2.5 and reads element 2; with
  // NJet = 0 it is -0.5 and gives 0.
  auto jet = [&](std::size_t r, double k) {
    const std::uint64_t start = c.jet_px.offsets[r], end = c.jet_px.offsets[r + 1];
    if (k < 0 || !std::isfinite(k)) return 0.0;
    const auto i = static_cast<std::uint64_t>(k);
    return i < end - start ? c.jet_px.values[start + i] : 0.0;
  };
  struct Case {
    const char* text;
    std::function<double(std::size_t)> hand;
  };
  // Each lambda repeats its expression with the same operations in the same order, because the
  // results are compared bit for bit and another grouping could round differently. Comparisons and
  // logical operators yield exactly 1.0 or 0.0. The == case is written as a difference below
  // 2^-52, which is how the expression language compares for equality.
  const Case cases[] = {
      {"sqrt(MET_px*MET_px + MET_py*MET_py)",
       [&](std::size_t r) { return std::sqrt(c.met_px[r] * c.met_px[r] + c.met_py[r] * c.met_py[r]); }},
      {"atan2(MET_py, MET_px)", [&](std::size_t r) { return std::atan2(c.met_py[r], c.met_px[r]); }},
      {"NJet >= 2 && MET_px > 0", [&](std::size_t r) { return (c.njet[r] >= 2 && c.met_px[r] > 0) ? 1.0 : 0.0; }},
      {"!triggerIsoMu24 || NMuon == 2",
       [&](std::size_t r) { return (c.trigger[r] == 0.0 || std::fabs(c.nmuon[r] - 2) < 0x1p-52) ? 1.0 : 0.0; }},
      {"EventWeight * (NJet > 0 ? 1.5 : 0.5)",
       [&](std::size_t r) { return c.weight[r] * (c.njet[r] > 0 ? 1.5 : 0.5); }},
      {"min(MET_px, MET_py) - max(MET_px, 0)",
       [&](std::size_t r) { return std::min(c.met_px[r], c.met_py[r]) - std::max(c.met_px[r], 0.0); }},
      {"log(abs(MET_px) + 1) / log10(2)",
       [&](std::size_t r) { return std::log(std::fabs(c.met_px[r]) + 1) / std::log10(2.0); }},
      {"pow(MET_px / 100, 2) + exp(-abs(MET_py) / 100) + sin(MET_px) * cos(MET_py)",
       [&](std::size_t r) {
         return std::pow(c.met_px[r] / 100, 2.0) + std::exp(-std::fabs(c.met_py[r]) / 100) +
                std::sin(c.met_px[r]) * std::cos(c.met_py[r]);
       }},
      {"Jet_Px[0] * (NJet > 0)", [&](std::size_t r) { return jet(r, 0) * (c.njet[r] > 0 ? 1.0 : 0.0); }},
      {"NJet > 0 ? Jet_Px[NJet-1] : -999", [&](std::size_t r) { return c.njet[r] > 0 ? jet(r, c.njet[r] - 1) : -999; }},
      {"Jet_Px[NJet - 0.5]", [&](std::size_t r) { return jet(r, c.njet[r] - 0.5); }},
  };
  // The return type is spelled out because a lambda would otherwise deduce a plain FlatColumn and
  // hand back a copy of the column. A name not handled above must be Jet_Px[0], and the EXPECT
  // reports any other.
  auto column_for = [&](const std::string& name) -> const FlatColumn& {
    if (name == "NJet") return c.njet;
    if (name == "NMuon") return c.nmuon;
    if (name == "MET_px") return c.met_px;
    if (name == "MET_py") return c.met_py;
    if (name == "EventWeight") return c.weight;
    if (name == "triggerIsoMu24") return c.trigger;
    EXPECT_EQ(name, "Jet_Px[0]");
    return c.jet_px0;
  };
  // Jet_Px is the only jagged branch in these cases, so a single view at position 0 serves every
  // DynLoad.
  const expr::JaggedView jagged_views[] = {expr::JaggedView{c.jet_px.values, c.jet_px.offsets}};
  for (const Case& k : cases) {
    const CompiledExpr e = compiled(k.text);
    std::vector<expr::Column> cols;
    // Load instructions address columns by position, so the columns must be gathered in the order
    // of required_branches().
    for (const auto& name : e.required_branches()) cols.emplace_back(column_for(name));
    const std::span<const expr::JaggedView> jv =
        e.jagged_branches().empty() ? std::span<const expr::JaggedView>{} : std::span(jagged_views);
    // The row-wise result is the middle term: the column-wise results are compared with it below,
    // and it is then compared with the hand-computed values, which ties all three together.
    const std::vector<double> rows = expr::eval_expr_rows(e.instructions(), cols, jv);
    ASSERT_EQ(rows.size(), n) << k.text;
    for (auto build : {expr::KernelBuild::Portable, expr::KernelBuild::Avx}) {
      expr::set_kernel_build(build);
      const std::vector<double> vec = e.eval_columns_with_jagged(cols, jv);
      // The choice of kernels outlives the call, so it is set back before the assertions. A
      // failing ASSERT would otherwise leave the test with the forced build still selected for
      // later tests.
      expr::set_kernel_build(expr::KernelBuild::Auto);
      ASSERT_EQ(vec.size(), n) << k.text;
      for (std::size_t r = 0; r < n; ++r) ASSERT_TRUE(same_value(vec[r], rows[r])) << k.text << " row " << r;
    }
    for (std::size_t r = 0; r < n; ++r) ASSERT_TRUE(same_value(rows[r], k.hand(r))) << k.text << " row " << r;
  }
}

// Weight and selection are compiled only when their text is not empty; otherwise the members keep
// their defaults, and each entry then counts with weight 1.
HistogramFillSpec make_spec(const std::string& name, const std::string& variable, std::vector<double> edges,
                            const std::string& weight = "", const std::string& selection = "") {
  HistogramFillSpec s;
  s.name = name;
  s.variable = compiled(variable);
  s.bin_edges = std::move(edges);
  if (!weight.empty()) s.weight = compiled(weight);
  if (!selection.empty()) s.selection = compiled(selection);
  return s;
}

// Adds underflow and overflow to the bins, so the result does not depend on where the edges lie.
// With the variable as its own weight, this is the sum of the branch's values.
double total(const FilledHistogram& h) {
  double s = h.underflow_sumw + h.overflow_sumw;
  for (double v : h.sumw) s += v;
  return s;
}

// The tolerance grows with the largest magnitude times the count and not with the sum itself,
// because positive and negative values can cancel to a sum near zero. With values up to 100 and
// 2000 entries the scale is 2e5 and the allowed difference 2e-7.
void expect_sum(double got, const json& dump, const std::string& what) {
  const double want = dump["sum"].get<double>();
  const double scale =
      std::max({std::fabs(want), std::fabs(dump["min"].get<double>()), std::fabs(dump["max"].get<double>())}) *
      dump["count"].get<double>();
  EXPECT_NEAR(got, want, 1e-12 * scale) << what;
}

TEST(FillReference, ScalarBranchesOfHzz) {
  REQUIRE_REFERENCE();
  // All three files are checked against the dump of the first one, so they must hold the same
  // values whatever their compression.
  for (const char* file : {"uproot-HZZ.root", "uproot-HZZ-zstd.root", "uproot-HZZ-lz4.root"}) {
    OpenTree t = open_tree(file, "events");
    const json njet = branch_dump("uproot-HZZ.root", "NJet");
    const json met = branch_dump("uproot-HZZ.root", "MET_px");
    const double met_min = met["min"].get<double>(), met_max = met["max"].get<double>();
    // A histogram weighted by its own variable turns the total weight into the sum of the values,
    // which the dump can confirm. The fourth spec starts one representable number above the
    // minimum, so exactly the minimum falls below its range.
    const std::vector<HistogramFillSpec> specs = {
        make_spec("njet", "NJet", {0, 1, 2, 3, 4, 5, 6}),
        make_spec("njet_weighted", "NJet", {0, 1, 2, 3, 4, 5, 6}, "NJet"),
        // The dump's extremes: the minimum lies on the first edge, the maximum
        // on the last (upper edges are exclusive).
        make_spec("met", "MET_px", {met_min, 0.0, met_max}, "MET_px"),
        make_spec("met_below", "MET_px", {std::nextafter(met_min, 1.0), met_max + 1}),
        make_spec("constant", "1", {0, 2}),
    };
    auto filled = fill::fill_histograms_from_tree(t.file, t.tree, specs);
    ASSERT_TRUE(filled.has_value()) << filled.error().to_string();
    const auto& h = *filled;
    EXPECT_EQ(h[0].entries, njet["count"].get<std::uint64_t>()) << file;
    EXPECT_EQ(total(h[0]), 2421.0);
    // The first bin covers 0 up to but not including 1, so for whole-number counts it must hold as
    // many entries as the column has zeros.
    EXPECT_EQ(
        h[0].sumw[0], 0.0 + [&] {
          double zeros = 0;
          auto v = *t.file.read_branch_values(t.tree, "NJet");
          for (double x : v) zeros += x == 0;
          return zeros;
        }());
    EXPECT_EQ(total(h[1]), njet["sum"].get<double>()) << file;  // integer sum, exact
    EXPECT_EQ(h[1].overflow_sumw, 0.0);
    expect_sum(total(h[2]), met, std::string(file) + " MET_px");
    // Lower edges are inclusive: the minimum sits on the first edge and must land in the first
    // bin.
    EXPECT_EQ(h[2].underflow_sumw, 0.0);
    EXPECT_EQ(h[2].overflow_sumw, met_max);  // exactly one entry at the maximum
    // Entries counts only what falls inside the edges: 2421 rows less the one at the maximum,
    // which went to the overflow.
    EXPECT_EQ(h[2].entries, 2420u);
    EXPECT_EQ(h[3].underflow_sumw, 1.0);  // the one entry at the minimum
    // Here the minimum is the row left out. The last edge is the maximum plus 1, so the maximum is
    // inside this time.
    EXPECT_EQ(h[3].entries, 2420u);
    EXPECT_EQ(h[4].sumw[0], 2421.0);  // a constant fills every entry
  }
}

TEST(FillReference, JaggedBranchesThroughComputedIndexes) {
  REQUIRE_REFERENCE();
  // max_count is how many element indexes are tried. It must reach the largest number of elements
  // in any entry, or values would be missed and the totals would fall short of the dump.
  struct Case {
    const char* file;
    const char* tree;
    const char* counter;
    const char* branch;
    int max_count;
  };
  const Case cases[] = {
      {"uproot-HZZ.root", "events", "NJet", "Jet_Px", 5},
      {"uproot-HZZ.root", "events", "NMuon", "Muon_E", 4},
      {"uproot-small-dy-withoffsets.root", "tree", "nJet", "Jet_pt", 14},
      {"uproot-sample-6.20.04-zlib.root", "sample", "n", "Af8", 4},
  };
  for (const Case& c : cases) {
    OpenTree t = open_tree(c.file, c.tree);
    const json dump = branch_dump(c.file, c.branch);
    // One histogram per element index k: the k-th element of every entry
    // that has one, weighted by itself; together they hold every value once.
    std::vector<HistogramFillSpec> specs;
    for (int k = 0; k < c.max_count; ++k) {
      // Gives text such as Jet_Px[NJet * 0 + 2]. The term with the counter changes nothing in the
      // value but makes the index a computed one; a plain Jet_Px[2] would be read as a flat column
      // and bypass the jagged path.
      const std::string element = std::string(c.branch) + "[" + c.counter + " * 0 + " + std::to_string(k) + "]";
      // The selection keeps only entries that have element k. Without it a missing element would
      // read 0 and still be counted as an entry. The element is also the weight, so the totals add
      // up to the sum of values.
      specs.push_back(make_spec("k" + std::to_string(k), element, {-1e30, 1e30}, element,
                                std::string(c.counter) + " > " + std::to_string(k)));
    }
    // The last element through the conditional form.
    specs.push_back(make_spec("last", std::string(c.counter) + " > 0 ? " + c.branch + "[" + c.counter + "-1] : -1e31",
                              {-1e30, 1e30}));
    // The same specs run through the evaluator chosen by default and through the row-wise one, and
    // both must meet the same expectations.
    for (auto mode : {fill::EvalMode::Auto, fill::EvalMode::RowWise}) {
      auto filled = fill::fill_histograms_from_tree(t.file, t.tree, specs, mode);
      ASSERT_TRUE(filled.has_value()) << c.file << " " << filled.error().to_string();
      double sum = 0, entries = 0;
      for (int k = 0; k < c.max_count; ++k) {
        sum += total((*filled)[k]);
        entries += static_cast<double>((*filled)[k].entries);
        // A jagged read without data behind it gives NaN, so a count of zero shows that every
        // selected element was found.
        EXPECT_EQ((*filled)[k].nan_count, 0u);
      }
      // An entry with three elements passes the selections for k = 0, 1 and 2 and is counted three
      // times, once per value. That is why the sum over k equals the dump's value count.
      EXPECT_EQ(entries, dump["count"].get<double>()) << c.file << " " << c.branch;
      expect_sum(sum, dump, std::string(c.file) + " " + c.branch);
      const FilledHistogram& last = filled->back();
      // Every entry of the tree is either filled or in the underflow. The cast is exact because
      // the underflow is a sum of unit weights.
      EXPECT_EQ(last.entries + static_cast<std::uint64_t>(last.underflow_sumw), t.tree.entries) << c.branch;
    }
  }
}

TEST(FillReference, ConstantElementColumnsEqualComputedOnes) {
  REQUIRE_REFERENCE();
  OpenTree t = open_tree("uproot-HZZ.root", "events");
  // The index NJet - NJet + 1 is 1 in every row, so both specs select the same element, one
  // through the flat column and one through the jagged data. Everything else is identical, hence
  // the exact comparisons below.
  const std::vector<HistogramFillSpec> specs = {
      make_spec("const", "Jet_Px[1]", {-500, -100, 0, 100, 500}, "EventWeight", "NJet > 1"),
      make_spec("dyn", "Jet_Px[NJet - NJet + 1]", {-500, -100, 0, 100, 500}, "EventWeight", "NJet > 1"),
  };
  auto filled = fill::fill_histograms_from_tree(t.file, t.tree, specs);
  ASSERT_TRUE(filled.has_value()) << filled.error().to_string();
  EXPECT_EQ((*filled)[0].sumw, (*filled)[1].sumw);
  EXPECT_EQ((*filled)[0].sumw2, (*filled)[1].sumw2);
  EXPECT_EQ((*filled)[0].entries, (*filled)[1].entries);
  // Two empty histograms would also be equal, so this makes sure that something was filled.
  EXPECT_GT((*filled)[0].entries, 0u);
}

TEST(FillReference, ZmumuMassWithSelectionAndWeights) {
  REQUIRE_REFERENCE();
  OpenTree t = open_tree("uproot-Zmumu-zstd.root", "events");
  const json m = branch_dump("uproot-Zmumu-zstd.root", "M");
  std::vector<double> edges;
  // Thirteen edges from 60 to 120 make twelve bins of width 5, matching the size of the
  // hand-filled arrays below.
  for (int i = 0; i <= 12; ++i) edges.push_back(60.0 + 5.0 * i);
  const std::vector<HistogramFillSpec> specs = {
      make_spec("m", "M", {0, 100, 200}, "M"),
      make_spec("q1", "Q1", {-2, 0, 2}, "Q1"),
      make_spec("q2", "Q2", {-2, 0, 2}, "Q2"),
      make_spec("os", "M", edges, "1 + 0.1 * (abs(eta1) > 1.5)", "Q1 * Q2 < 0 && min(pt1, pt2) > 20"),
  };
  auto filled = fill::fill_histograms_from_tree(t.file, t.tree, specs);
  ASSERT_TRUE(filled.has_value()) << filled.error().to_string();
  const auto& h = *filled;
  expect_sum(total(h[0]), m, "M");
  EXPECT_EQ(h[0].entries, m["count"].get<std::uint64_t>());
  // Compared exactly, without the tolerance of expect_sum, so the sums of Q1 and Q2 must come out
  // without any rounding difference.
  EXPECT_EQ(total(h[1]), branch_dump("uproot-Zmumu-zstd.root", "Q1")["sum"].get<double>());
  EXPECT_EQ(total(h[2]), branch_dump("uproot-Zmumu-zstd.root", "Q2")["sum"].get<double>());

  // The selected, weighted fill accumulated by hand from the same branches.
  auto col = [&](const char* name) { return *t.file.read_branch_values(t.tree, name); };
  const auto mass = col("M"), q1 = col("Q1"), q2 = col("Q2"), pt1 = col("pt1"), pt2 = col("pt2"), eta1 = col("eta1");
  std::vector<double> sumw(12, 0.0), sumw2(12, 0.0);
  double under = 0, over = 0;
  std::uint64_t entries = 0;
  for (std::size_t r = 0; r < mass.size(); ++r) {
    // The negated form of the selection text. A comparison with NaN is false, so such a row is
    // skipped and not let through.
    if (!(q1[r] * q2[r] < 0 && std::min(pt1[r], pt2[r]) > 20)) continue;
    // The comparison counts as 1 or 0, so the weight is 1.1 where the absolute value of eta1 is
    // above 1.5 and 1 elsewhere.
    const double w = 1 + 0.1 * (std::fabs(eta1[r]) > 1.5 ? 1.0 : 0.0);
    // A mass of exactly 60 belongs to the first bin and one of exactly 120 to the overflow,
    // following the inclusive lower and exclusive upper edges.
    if (mass[r] < 60) {
      under += w;
    } else if (mass[r] >= 120) {
      over += w;
    } else {
      // The division gives a first guess: 67.5 yields 1.5 and so bin 1, from 65 to 70. Rounding
      // could put a value next to an edge one bin off, so the next line checks the guess against
      // the edges and moves it by one where needed.
      const auto b = static_cast<std::size_t>((mass[r] - 60) / 5);
      const std::size_t bin = edges[b + 1] <= mass[r] ? b + 1 : (edges[b] > mass[r] ? b - 1 : b);
      sumw[bin] += w;
      sumw2[bin] += w * w;
      // Counted only for rows inside the range, to match what the library reports as entries.
      ++entries;
    }
  }
  // Exact equality of sums that mix 1 and 1.1 also depends on the order of additions. A fill that
  // summed rows in another order could differ in the last bit and fail here.
  EXPECT_EQ(h[3].sumw, sumw);
  EXPECT_EQ(h[3].sumw2, sumw2);
  EXPECT_EQ(h[3].underflow_sumw, under);
  EXPECT_EQ(h[3].overflow_sumw, over);
  EXPECT_EQ(h[3].entries, entries);
  // Guards against a selection that lets almost nothing through, which would make the comparisons
  // above say little.
  EXPECT_GT(entries, 1000u);
}

TEST(FillReference, MissingBranchIsTheReadersError) {
  REQUIRE_REFERENCE();
  OpenTree t = open_tree("uproot-HZZ.root", "events");
  // The expression itself compiles, since the compiler knows nothing of the tree. The unknown name
  // is noticed only when the fill reads its branches, and the error must reach the caller with its
  // kind unchanged.
  auto filled = fill::fill_histograms_from_tree(t.file, t.tree, {make_spec("h", "NoSuchBranch", {0, 1})});
  ASSERT_FALSE(filled.has_value());
  EXPECT_EQ(filled.error().kind(), root::RootError::Kind::BranchNotFound);
}

}  // namespace
}  // namespace qx::root
