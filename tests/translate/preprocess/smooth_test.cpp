// The 353H-twice smoother on worked series, and its application to the
// HistoSys templates of a workspace (differences, lengths, the cap).
#include "translate/preprocess/smooth.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>

#include <nlohmann/json.hpp>
#include "test_paths.hpp"

namespace qx::translate::preprocess {
namespace {

using V = std::vector<double>;

void expect_near(const V& got, const V& want, double tol, const std::string& what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], tol) << what << " [" << i << "]";
}

TEST(Smooth353H, WorkedSeries) {
  // Worked by hand: medians 3, 5, 3 with repeated end values, then Hanning.
  expect_near(smooth_353h(V{8, 3, 0, 3, 8}), V{8, 4.25, 3, 4.25, 8}, 0, "one pass");
  expect_near(smooth_353h(V{0, -1.25, -3, -1.25, 0}), V{0, -0.9375, -1.25, -0.9375, 0}, 0, "residual");
  expect_near(smooth_353h_twice(V{8, 3, 0, 3, 8}), V{8, 3.3125, 1.75, 3.3125, 8}, 0, "twice");
  expect_near(smooth_353h_twice(V{0, 0, 0, 5, 0, 0, 0}), V(7, 0.0), 0, "spike removed");
  expect_near(smooth_353h_twice(V{2.5, 2.5, 2.5, 2.5}), V{2.5, 2.5, 2.5, 2.5}, 0, "constant");
  expect_near(smooth_353h_twice(V{-3, -1, 1, 3, 5, 7, 9}), V{-3, -1, 1, 3, 5, 7, 9}, 1e-12, "rising line");
  expect_near(smooth_353h_twice(V{0.9, 0.6, 0.3, 0.0, -0.3}), V{0.9, 0.6, 0.3, 0.0, -0.3}, 1e-12, "falling line");
  expect_near(smooth_353h_twice(V{4, -7}), V{4, -7}, 0, "two values");
  expect_near(smooth_353h_twice(V{1.5}), V{1.5}, 0, "one value");
  EXPECT_TRUE(smooth_353h_twice(V{}).empty());
}

TEST(Smooth353H, MatchesScipyMedianFilterReference) {
  // golden/smooth_353h_twice.json: tools/reference/preprocess/smooth_reference.py,
  // medians from scipy.ndimage.median_filter (mode "nearest"); 50-bin
  // template differences and short series. Same operations in the same
  // order, so agreement is to the last few ulps.
  std::ifstream in(std::string(TARVELIN_SOURCE_DIR) + "/tests/translate/preprocess/golden/smooth_353h_twice.json");
  ASSERT_TRUE(in) << "golden file missing";
  const auto golden = nlohmann::json::parse(in);
  ASSERT_GE(golden["cases"].size(), 12u);
  for (const auto& c : golden["cases"]) {
    const V x = c["x"].get<V>();
    const V want = c["smoothed"].get<V>();
    const V got = smooth_353h_twice(x);
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_DOUBLE_EQ(got[i], want[i]) << "n=" << x.size() << " i=" << i;
  }
}

TEST(Smooth353H, RunningMedianEndsAndNonFiniteOrder) {
  EXPECT_EQ(running_median(V{5, 1, 9}, 3), (V{5, 5, 9}));
  EXPECT_EQ(running_median(V{5, 1, 9, 2}, 5), (V{5, 5, 2, 2}));
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // NaN sorts after +inf, -inf before everything.
  EXPECT_EQ(running_median(V{nan, 1, 2}, 3)[1], 2.0);
  EXPECT_EQ(running_median(V{inf, nan, -inf}, 3)[1], inf);
  EXPECT_EQ(running_median(V{1, nan, 2, nan, 3}, 5)[2], 3.0);
  EXPECT_TRUE(std::isnan(running_median(V{nan, nan, 1}, 3)[1]));
}

pyhf::Workspace one_histosys(V nominal, V hi, V lo) {
  pyhf::Workspace ws;
  pyhf::Sample s{"bkg", std::move(nominal), {}};
  s.modifiers.emplace_back(pyhf::Modifier::NormSys{"n", {1.1, 0.9}});
  s.modifiers.emplace_back(pyhf::Modifier::HistoSys{"h", {std::move(hi), std::move(lo)}});
  s.modifiers.emplace_back(pyhf::Modifier::StatError{"st", {1, 1, 1, 1, 1}});
  ws.channels.push_back({"SR", {std::move(s)}});
  return ws;
}

const pyhf::HistoSysData& histosys(const pyhf::Workspace& ws) {
  return ws.channels[0].samples[0].modifiers[1].get_if<pyhf::Modifier::HistoSys>()->data;
}

TEST(SmoothWorkspace, DifferencesCapAndLengths) {
  pyhf::Workspace ws = one_histosys({10, 10, 10, 10, 10}, {18, 13, 10, 13, 18}, {10, 10, 10, 15, 10});
  const pyhf::Workspace before = ws;
  EXPECT_EQ(smooth_workspace(ws, 0.0), 1u);
  expect_near(histosys(ws).hi_data, V{18, 13.3125, 11.75, 13.3125, 18}, 1e-12, "hi");
  expect_near(histosys(ws).lo_data, V{10, 10, 10, 10, 10}, 1e-12, "lo spike");
  // Everything but the HistoSys data passes unchanged.
  EXPECT_EQ(ws.channels[0].samples[0].modifiers[0], before.channels[0].samples[0].modifiers[0]);
  EXPECT_EQ(ws.channels[0].samples[0].modifiers[2], before.channels[0].samples[0].modifiers[2]);
  EXPECT_EQ(ws.channels[0].samples[0].data, before.channels[0].samples[0].data);

  // --max-variation 0.2: nominal 10 holds every bin within [8, 12]; a
  // nominal of 0 is never capped; a negative cap is no cap.
  ws = one_histosys({10, 10, 0, 10, 10}, {18, 13, 10, 13, 18}, {2, 2, 2, 2, 2});
  smooth_workspace(ws, 0.2);
  for (std::size_t i : {0u, 1u, 3u, 4u}) {
    EXPECT_LE(histosys(ws).hi_data[i], 12.0);
    EXPECT_GE(histosys(ws).lo_data[i], 8.0);
  }
  EXPECT_EQ(histosys(ws).hi_data[0], 12.0);
  EXPECT_EQ(histosys(ws).lo_data[0], 8.0);
  EXPECT_GT(histosys(ws).hi_data[2], 0.0);
  EXPECT_EQ(histosys(ws).lo_data[2], -8.0);  // smoothed, not capped
  ws = one_histosys({10, 10, 10}, {30, 30, 30}, {10, 10, 10});
  smooth_workspace(ws, -1.0);
  EXPECT_EQ(histosys(ws).hi_data, (V{30, 30, 30}));

  // A template longer than the nominal is cut to it; a shorter one keeps its
  // length; one or two bins come back as N + (H - N).
  ws = one_histosys({1, 2}, {1.5, 2.5, 9, 9}, {0.5});
  smooth_workspace(ws, 0.0);
  EXPECT_EQ(histosys(ws).hi_data, (V{1.5, 2.5}));
  EXPECT_EQ(histosys(ws).lo_data, (V{0.5}));
  ws = one_histosys({}, {}, {});
  smooth_workspace(ws, 0.0);
  EXPECT_TRUE(histosys(ws).hi_data.empty());

  pyhf::Workspace none;
  none.channels.push_back({"SR", {{"s", {1}, {pyhf::Modifier::ShapeSys{"x", {1}}}}}});
  const pyhf::Workspace untouched = none;
  EXPECT_EQ(smooth_workspace(none, 0.5), 0u);
  EXPECT_EQ(none, untouched);
}

}  // namespace
}  // namespace qx::translate::preprocess
