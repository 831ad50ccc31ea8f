// The CLs curve builder: its order of work and failures on a scripted
// context, and the curve at mu = 1 against pyhf's CLs on the binned
// reference cases (reference pyhf-validation).
#include <cmath>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../translate/workspace_fixture.hpp"
#include "inference/histfactory.hpp"
#include "translate/pyhf/model_build.hpp"
#include "viz/scan_curves.hpp"
#include "viz_fixture.hpp"

namespace qx::viz {
namespace {

// Answers hypotest with cls = 1 / (1 + mu) and a fixed Asimov statistic,
// fails at one chosen value, and records every call.
struct ScriptedContext {
  double failing_mu = -1.0;
  double q_mu_a = 4.0;
  mutable std::vector<double> tested;
  mutable int scans = 0;

  core::CoreResult<inference::HypotestResult> hypotest(int /*config*/, double mu) const {
    tested.push_back(mu);
    if (mu == failing_mu) return core::fail(core::CoreError::computation("fit failed at " + std::to_string(mu)));
    inference::HypotestResult r;
    r.mu_test = mu;
    r.cls = 1.0 / (1.0 + mu);
    r.q_mu_a = q_mu_a;
    return r;
  }
  core::CoreResult<inference::HypotestScanResult> scan(int /*config*/, double alpha,
                                                       std::span<const double> grid) const {
    ++scans;
    inference::HypotestScanResult r;
    r.obs_limit = alpha * 10.0;
    r.exp_limits = {1, 2, 3, 4, static_cast<double>(grid.size())};
    return r;
  }
};

TEST(ClsCurveBuilder, PointsColumnsAndLimits) {
  ScriptedContext ctx;
  const std::vector<double> scan{3.0, 1.0, 2.0};
  auto art = build_cls_curve_artifact(ctx, 0, 0.05, scan);
  ASSERT_TRUE(art) << art.error().to_string();
  EXPECT_EQ(ctx.tested, scan);  // used in the order given
  EXPECT_EQ(art->mu_values, scan);
  EXPECT_EQ(art->alpha, 0.05);
  EXPECT_EQ(art->nsigma_order, (std::array<std::int32_t, 5>{2, 1, 0, -1, -2}));
  const auto band = inference::expected_cls_band(2.0);
  for (std::size_t i = 0; i < scan.size(); ++i) {
    EXPECT_EQ(art->points[i].mu, scan[i]);
    EXPECT_EQ(art->points[i].cls, art->cls_obs[i]);
    EXPECT_EQ(art->cls_obs[i], 1.0 / (1.0 + scan[i]));
    for (std::size_t k = 0; k < 5; ++k) {
      EXPECT_EQ(art->points[i].expected[k], art->cls_exp[k][i]);
      EXPECT_EQ(art->cls_exp[k][i], band[k]);
    }
  }
  EXPECT_EQ(art->obs_limit, 0.5);
  EXPECT_EQ(art->exp_limits, (std::array<double, 5>{1, 2, 3, 4, 3}));
}

TEST(ClsCurveBuilder, Failures) {
  ScriptedContext one;
  auto single = build_cls_curve_artifact(one, 0, 0.05, std::vector<double>{1.0});
  ASSERT_FALSE(single);
  EXPECT_EQ(single.error().to_string(), "Validation error: scan must have at least 2 points");
  EXPECT_TRUE(one.tested.empty());

  ScriptedContext third;
  third.failing_mu = 2.5;
  auto failed = build_cls_curve_artifact(third, 0, 0.05, std::vector<double>{0.5, 1.5, 2.5, 3.5});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().to_string(), "Computation error: fit failed at 2.500000");
  EXPECT_EQ(third.tested.size(), 3u);
  EXPECT_EQ(third.scans, 0);

  // A NaN Asimov statistic gives five expected values of 0.
  ScriptedContext nan_asimov;
  nan_asimov.q_mu_a = std::nan("");
  auto zeros = build_cls_curve_artifact(nan_asimov, 0, 0.05, std::vector<double>{0.0, 1.0});
  ASSERT_TRUE(zeros);
  EXPECT_EQ(zeros->points[1].expected, (std::array<double, 5>{0, 0, 0, 0, 0}));
}

class ClsCurveReference : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testing::reference_dir("pyhf-validation");
    if (!std::filesystem::is_directory(dir_)) FAIL() << "reference pyhf-validation not found at " << dir_;
  }
  std::filesystem::path dir_;
};

TEST_F(ClsCurveReference, PointAtMuOneMatchesPyhf) {
  using inference::HistFactoryModel;
  int checked = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
    if (entry.path().extension() != ".json") continue;
    std::ifstream in(entry.path());
    const auto doc = nlohmann::json::parse(in);
    // Multimodal in its nuisance parameter at mu = 1 (see the engine's own
    // reference test): the peer stops in the upper local minimum, so the
    // point is held to the statistics at the global minima instead
    // (tools/reference/coupled_histosys, scipy).
    nlohmann::json want = doc["peer"];
    if (entry.path().filename() == "2bin_2channel_coupledhistosys.json") {
      std::ifstream global(std::filesystem::path(TARVELIN_SOURCE_DIR) /
                           "tools/reference/coupled_histosys/coupled_histosys_cls.json");
      ASSERT_TRUE(global);
      want = nlohmann::json::parse(global);
      want["cls_q_mu1"] = want["cls_qtilde_mu1"];  // equal above mu_hat
    }
    auto model = model_from_workspace(translate::pyhf::testing::workspace_from_json(doc["workspace"]),
                                      model::NormSysInterp::Code1, model::HistoSysInterp::Code0);
    ASSERT_TRUE(model);
    const inference::OptimizerConfig config;
    auto ctx = inference::HistFactoryCLsContext::create(config, *model);
    ASSERT_TRUE(ctx) << entry.path() << ": " << ctx.error().to_string();
    auto art = build_cls_curve_artifact(*ctx, config, 0.05, std::vector<double>{0.5, 1.0, 1.5});
    ASSERT_TRUE(art) << entry.path() << ": " << art.error().to_string();
    // The builder's CLs is the q-tilde form; pyhf's expected band comes in
    // the same order as ours (smallest CLs first, n = +2 .. -2).
    const double obs = want["cls_qtilde_mu1"]["obs"].get<double>();
    EXPECT_NEAR(art->points[1].cls, obs, 2e-4 * obs) << entry.path();
    const auto exp = want["cls_q_mu1"]["exp"].get<std::vector<double>>();
    for (std::size_t k = 0; k < 5; ++k) {
      EXPECT_NEAR(art->points[1].expected[k], exp[k], 2e-4 * exp[k]) << entry.path() << " band " << k;
    }
    ++checked;
  }
  EXPECT_EQ(checked, 8);
}

TEST(ClsCurveBuilder, AlphaOutsideTheUnitIntervalFailsAfterTheCurve) {
  const auto model = inference::testing::small_model();
  const inference::OptimizerConfig config;
  auto ctx = inference::HistFactoryCLsContext::create(config, model);
  ASSERT_TRUE(ctx);
  auto art = build_cls_curve_artifact(*ctx, config, 1.0, std::vector<double>{0.0, 1.0});
  ASSERT_FALSE(art);
  EXPECT_EQ(art.error().to_string(), "Validation error: alpha must be in (0,1), got 1");
}

}  // namespace
}  // namespace qx::viz
