// Planning a toy run: shard ranges, the expected events and data size of a
// toy over the channels in the fit, and the two views of the densities.
#include <gtest/gtest.h>

#include "model_test_support.hpp"
#include "unbinned/toy_planning.hpp"

namespace qx::unbinned {
namespace {

using testing::make_pdf;
using testing::param;
using testing::process;
using testing::value_or_throw;

TEST(ToyPlanning, ShardRangesCoverTheToysOnce) {
  struct Row {
    std::uint64_t n, index, total, start, count;
  };
  for (const Row& r : std::vector<Row>{{10, 0, 4, 0, 3},
                                       {10, 1, 4, 3, 3},
                                       {10, 2, 4, 6, 2},
                                       {10, 3, 4, 8, 2},
                                       {3, 3, 4, 3, 0},
                                       {5, 0, 1, 0, 5},
                                       {10, 2, 3, 7, 3}}) {
    const ShardRange s = cpu_shard_range(r.n, r.index, r.total);
    EXPECT_EQ(s.start, r.start) << r.n << " " << r.index << "/" << r.total;
    EXPECT_EQ(s.count, r.count) << r.n << " " << r.index << "/" << r.total;
  }
}

// Channel a: Gaussian + exponential with yields p0 and 20; channel b (out of
// the fit unless `b_in_fit`): two Gaussians of 1000 events each.
UnbinnedModel planning_model(bool b_in_fit, const std::string& second_a = "exponential") {
  auto store = testing::shared_store("x", 0.0, 10.0, {1.0, 2.0, 3.0});
  UnbinnedChannel a{"a", {}, store, true};
  a.processes.push_back(process("sig", make_pdf("gaussian", "x"), {1, 2}, YieldExpr::parameter(0)));
  a.processes.push_back(
      process("bkg", make_pdf(second_a, "x"),
              second_a == "gaussian" ? std::vector<std::uint64_t>{1, 2} : std::vector<std::uint64_t>{3},
              YieldExpr::fixed(20.0)));
  UnbinnedChannel b{"b", {}, store, b_in_fit};
  b.processes.push_back(process("g1", make_pdf("gaussian", "x"), {1, 2}, YieldExpr::fixed(1000.0)));
  b.processes.push_back(process("g2", make_pdf("gaussian", "x"), {1, 2}, YieldExpr::fixed(1000.0)));
  return value_or_throw(UnbinnedModel::create({param("n", 10.0, -100.0, 1e6), param("m", 5.0, 0.0, 10.0),
                                               param("s", 1.0, 0.1, 5.0), param("l", -0.1, -1.0, 1.0)},
                                              {a, b}, 0));
}

TEST(ToyPlanning, EstimatesCountOnlyChannelsInTheFit) {
  const UnbinnedModel out = planning_model(false);
  EXPECT_EQ(*estimate_expected_events(out, std::vector<double>{10.7, 5, 1, -0.1}), 30u);
  EXPECT_EQ(*estimate_expected_events(out, std::vector<double>{0, 5, 1, -0.1}), 20u);
  EXPECT_EQ(*estimate_toy_data_bytes(out, std::vector<double>{10, 5, 1, -0.1}), 360u);  // 30 x 1 x 12
  EXPECT_TRUE(is_gauss_exp_topology(out));
  EXPECT_FALSE(has_untagged_density(out));

  const UnbinnedModel in = planning_model(true);
  EXPECT_EQ(*estimate_expected_events(in, std::vector<double>{10, 5, 1, -0.1}), 2030u);
  EXPECT_FALSE(is_gauss_exp_topology(in));
  EXPECT_FALSE(is_gauss_exp_topology(planning_model(false, "gaussian")));
  // A yield that cannot be evaluated is the estimate's error.
  const auto bad = estimate_expected_events(out, std::vector<double>{-50, 5, 1, -0.1});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().to_string().rfind("Validation error: yield parameter must be finite and >=0", 0), 0u)
      << bad.error().to_string();
  EXPECT_FALSE(estimate_toy_data_bytes(out, std::vector<double>{-50, 5, 1, -0.1}));
}

}  // namespace
}  // namespace qx::unbinned
