// Events from ROOT trees, against the independent dump of the HZZ sample in
// tests/reference/root-files/expected/uproot-HZZ.root.json (jsroot):
// scalar and jagged branches through expressions, selections, weights,
// extra weights and the failures of each step.
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "root/file.hpp"
#include "unbinned/event_store.hpp"
#include "test_paths.hpp"

namespace qx::unbinned {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr double kTreeInf = std::numeric_limits<double>::infinity();

class HzzTree : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path dir = fs::path(TARVELIN_REFERENCE_DIR) / "root-files";
    if (!fs::exists(dir / "uproot-HZZ.root")) FAIL() << "reference file absent: " << dir / "uproot-HZZ.root";
    auto f = root::RootFile::open((dir / "uproot-HZZ.root").string());
    ASSERT_TRUE(f) << f.error().to_string();
    file_.emplace(std::move(*f));
    std::ifstream in(dir / "expected" / "uproot-HZZ.root.json");
    const json doc = json::parse(in);
    for (const json& b : doc["trees"][0]["branches"]) branches_[b["name"].get<std::string>()] = b;
  }

  core::CoreResult<TreeEvents> load(std::vector<ObservableSpec> obs, std::optional<std::string> selection = {},
                                    std::optional<std::string> weight = {}, std::vector<std::string> extra = {}) {
    return EventStore::from_tree_with_extra_weights(*file_, "events", obs, selection, weight, extra);
  }

  static ObservableSpec obs(std::string name, std::string expr, double lo = -kTreeInf, double hi = kTreeInf) {
    return ObservableSpec{std::move(name), std::move(expr), lo, hi};
  }

  std::optional<root::RootFile> file_;
  std::map<std::string, json> branches_;
};

double sum(std::span<const double> v) {
  double s = 0.0;
  for (double x : v) s += x;
  return s;
}

// Scalar branches through expressions, weights and the constant forms.
TEST_F(HzzTree, ScalarBranchesAndWeights) {
  auto r = load({obs("met", "MET_px"), obs("nj", "NJet")}, std::nullopt, "EventWeight");
  ASSERT_TRUE(r) << r.error().to_string();
  const EventStore& s = r->store;
  ASSERT_EQ(s.n_events(), 2421u);
  EXPECT_NEAR(sum(*s.column("met")), branches_["MET_px"]["sum"].get<double>(), 1e-9);
  EXPECT_EQ(sum(*s.column("nj")), branches_["NJet"]["sum"].get<double>());
  EXPECT_NEAR(sum(*s.weights()), branches_["EventWeight"]["sum"].get<double>(), 1e-12);
  EXPECT_EQ((*s.column("met"))[1], branches_["MET_px"]["first"][1].get<double>());
  EXPECT_EQ(s.observable_names(), (std::vector<std::string>{"met", "nj"}));

  // A constant observable and a constant weight are broadcast to every event.
  auto c = load({obs("one", "1"), obs("nj", "NJet")}, std::nullopt, "2");
  ASSERT_TRUE(c) << c.error().to_string();
  EXPECT_EQ(c->store.n_events(), 2421u);
  EXPECT_EQ((*c->store.column("one"))[2420], 1.0);
  EXPECT_EQ((*c->store.weights())[7], 2.0);
}

// Jagged branches: a constant element read, a computed index, and a
// selection that keeps entries in tree order.
TEST_F(HzzTree, JaggedBranchesAndSelection) {
  auto r = load({obs("px0", "Jet_Px[0]"), obs("mu_last", "Muon_Px[NMuon - 1]")}, "NJet > 0");
  ASSERT_TRUE(r) << r.error().to_string();
  const auto& jets = branches_["Jet_Px"]["first"];  // entries 0..4: [], [a], [], [b, ..], [c, ..]
  const auto& muons = branches_["Muon_Px"]["first"];
  const auto px0 = *r->store.column("px0");
  const auto mu_last = *r->store.column("mu_last");
  EXPECT_EQ(px0[0], jets[1][0].get<double>());
  EXPECT_EQ(px0[1], jets[3][0].get<double>());
  EXPECT_EQ(px0[2], jets[4][0].get<double>());
  EXPECT_EQ(mu_last[0], muons[1].back().get<double>());
  EXPECT_EQ(mu_last[1], muons[3].back().get<double>());
  // Every selected entry has a jet: fewer events than entries.
  EXPECT_LT(r->store.n_events(), 2421u);
  auto none = load({obs("px0", "Jet_Px[0]")}, "NJet < 0");
  EXPECT_EQ(none.error().to_string(), "Validation error: selection resulted in 0 events");
  auto zero = load({obs("nj", "NJet")}, "0");
  EXPECT_EQ(zero.error().to_string(), "Validation error: selection resulted in 0 events");
  // Negative selection values keep their entries.
  auto negative = load({obs("nj", "NJet")}, "-1");
  ASSERT_TRUE(negative);
  EXPECT_EQ(negative->store.n_events(), 2421u);
}

// Ranges are enforced by the store: out-of-range events fail the load unless
// the selection removes them.
TEST_F(HzzTree, RangesAndExtraWeights) {
  auto out = load({obs("met", "MET_px", -100.0, 100.0)});
  EXPECT_EQ(out.error().to_string(), "Validation error: observable 'met' contains values outside bounds (-100, 100)");
  auto in =
      load({obs("met", "MET_px", -100.0, 100.0)}, "abs(MET_px) <= 100", std::nullopt, {"EventWeight * 2", "NJet"});
  ASSERT_TRUE(in) << in.error().to_string();
  ASSERT_EQ(in->extra_weights.size(), 2u);
  EXPECT_EQ(in->extra_weights[0].size(), in->store.n_events());
  EXPECT_EQ(in->extra_weights[1].size(), in->store.n_events());

  // A NaN among the first expression's values fails as non-finite even though
  // it is negative elsewhere; a plain negative fails the sign test.
  auto nan = load({obs("nj", "NJet")}, std::nullopt, std::nullopt, {"log(MET_px)"});
  EXPECT_EQ(nan.error().to_string(), "Validation error: extra weights for expr 'log(MET_px)' must be finite");
  auto neg = load({obs("nj", "NJet")}, std::nullopt, std::nullopt, {"MET_px"});
  EXPECT_EQ(neg.error().to_string(), "Validation error: extra weights for expr 'MET_px' must be >= 0");
  auto neg_weight = load({obs("nj", "NJet")}, std::nullopt, "MET_px");
  EXPECT_NE(neg_weight.error().to_string().find("negative event weights are not supported"), std::string::npos);
}

TEST_F(HzzTree, Failures) {
  struct Row {
    std::vector<ObservableSpec> observables;
    std::optional<std::string> selection;
    std::optional<std::string> tree;
    std::string message;  // prefix
  };
  const std::vector<Row> rows = {
      {{}, {}, {}, "Validation error: EventStore.from_tree_with_extra_weights requires observables"},
      {{obs("x", "NJet")}, {}, "nope", "ROOT file error: failed to load TTree 'nope': tree not found: nope"},
      {{obs("x", "NJet +")},
       "nope_branch > 0",
       {},
       "Validation error: failed to compile observable 'x': expression error: "},
      {{obs("x", "NJet")}, "NJet >", {}, "Validation error: failed to compile selection 'NJet >': expression error: "},
      {{obs("x", "nope_branch")},
       {},
       {},
       "ROOT file error: failed to read branch 'nope_branch' from 'events': branch not found: nope_branch"},
  };
  for (const Row& row : rows) {
    auto r = EventStore::from_tree(*file_, row.tree.value_or("events"), row.observables, row.selection, std::nullopt);
    ASSERT_FALSE(r) << row.message;
    EXPECT_EQ(r.error().to_string().substr(0, row.message.size()), row.message);
  }
}

}  // namespace
}  // namespace qx::unbinned
