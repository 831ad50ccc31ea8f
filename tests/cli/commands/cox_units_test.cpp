// Cox fits whose numbers do not depend on the unit of a covariate, through
// the built program against R's coxph
// (tools/reference/cox_units/cox_units_reference.json, from
// cox_units_reference.R): one data set with x1 multiplied by 1, 1e3, 1e5 and
// 1e6 beside an income column in currency units. The standard errors came
// from a finite-difference Hessian whose step was 1e-4 in the coefficient's
// own unit: se(x1) drifted from R's by 8% at 1e6, its robust se by a factor
// of five, and income's se was a few per cent off at every scale. They now
// come from the closed-form information, as R's do. Also churn risk-model
// with an annual_revenue column (se 6% off before) and the whole negative log
// partial likelihood in `nll` (it was divided by the number of events).
#include <cmath>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "survival_test_support.hpp"

namespace {

using json = nlohmann::json;
using qx::cli::testing::as_bools;
using qx::cli::testing::CommandScratch;
using qx::cli::testing::expect_rel;
using qx::cli::testing::load_peer_reference;
using qx::cli::testing::run_json;

TEST(CoxUnits, EveryScaleGivesRsStandardErrors) {
  const json ref = load_peer_reference("cox_units");
  CommandScratch dir;
  for (const char* scale : {"1e+00", "1e+03", "1e+05", "1e+06"}) {
    const double s = std::stod(scale);
    json x = json::array();
    for (std::size_t i = 0; i < ref["times"].size(); ++i) {
      x.push_back({ref["x1"][i].get<double>() * s, ref["x2"][i], ref["income"][i]});
    }
    const json doc = {{"times", ref["times"]}, {"events", as_bools(ref["events"])}, {"x", x}};
    json clustered = doc;
    clustered["groups"] = ref["cluster"];
    const auto plain = dir.write_json("cox.json", doc);
    const auto grouped = dir.write_json("cluster.json", clustered);
    for (const std::string ties : {"efron", "breslow"}) {
      const json& want = ref[ties + "_" + scale];
      const std::string at = ties + " x" + scale;
      const auto r = run_json({"survival", "cox-ph-fit", "-i", plain, "--ties", ties});
      ASSERT_EQ(r.run.exit_code, 0) << at << r.run.err;
      const json& d = r.doc;
      EXPECT_TRUE(d["converged"].get<bool>()) << at;
      EXPECT_EQ(r.run.err, "") << at;
      const auto c = run_json({"survival", "cox-ph-fit", "-i", grouped, "--ties", ties, "--no-cluster-correction"});
      ASSERT_EQ(c.run.exit_code, 0) << at << c.run.err;
      for (std::size_t k = 0; k < 3; ++k) {
        const std::string name = at + " beta" + std::to_string(k + 1);
        const double se = std::sqrt(want["var"][k][k].get<double>());
        EXPECT_NEAR(d["coef"][k].get<double>(), want["coef"][k].get<double>(), 1e-6 * se) << name;
        expect_rel(d["se"][k], se, 1e-7, name + " se");
        expect_rel(d["robust_se"][k], std::sqrt(want["robust_var"][k][k].get<double>()), 1e-7, name + " robust");
        expect_rel(c.doc["robust_se"][k], std::sqrt(want["cluster_var"][k][k].get<double>()), 1e-7,
                   name + " cluster");
        for (std::size_t j = 0; j < 3; ++j) {
          const double scale_kj = std::sqrt(want["var"][k][k].get<double>() * want["var"][j][j].get<double>());
          EXPECT_NEAR(d["cov"][k][j].get<double>(), want["var"][k][j].get<double>(), 1e-7 * scale_kj) << name;
        }
      }
      // The whole negative log partial likelihood, R's -loglik.
      expect_rel(d["nll"], -want["loglik"][0].get<double>(), 1e-11, at + " nll");
    }
  }
}

// The revenue column as R has it and in units 1e3 and 1e6 of it: its
// coefficient and se scale by the unit, the other covariates' numbers and the
// likelihood stay R's.
TEST(CoxUnits, ChurnRiskModelWithRevenueInCurrency) {
  const json ref = load_peer_reference("cox_units")["churn"];
  for (const double unit : {1.0, 1e3, 1e6}) {
    json rows = json::array();
    for (std::size_t i = 0; i < ref["times"].size(); ++i) {
      rows.push_back({ref["usage"][i], ref["premium"][i], ref["annual_revenue"][i].get<double>() * unit});
    }
    CommandScratch dir;
    const auto in = dir.write_json("churn.json", {{"times", ref["times"]},
                                                  {"events", as_bools(ref["events"])},
                                                  {"covariates", rows},
                                                  {"covariate_names", {"usage", "premium", "annual_revenue"}}});
    const auto r = run_json({"churn", "risk-model", "-i", in});
    ASSERT_EQ(r.run.exit_code, 0) << r.run.err;
    EXPECT_EQ(r.doc["converged"], true);
    for (std::size_t k = 0; k < 3; ++k) {
      const json& c = r.doc["coefficients"][k];
      const std::string name = c["name"].get<std::string>() + " x" + std::to_string(unit);
      const double scale = k == 2 ? unit : 1.0;
      const double se = ref["se"][k].get<double>() / scale;
      EXPECT_NEAR(c["coefficient"].get<double>(), ref["coef"][k].get<double>() / scale, 1e-6 * se) << name;
      expect_rel(c["se"], se, 1e-7, name + " se");
      if (k == 2 && unit != 1.0) continue;  // the hazard ratio is per unit of the column
      expect_rel(c["hr_ci_lower"], ref["hr_lower"][k], 1e-7, name + " lower");
      expect_rel(c["hr_ci_upper"], ref["hr_upper"][k], 1e-7, name + " upper");
    }
    expect_rel(r.doc["nll"], -ref["loglik"][0].get<double>(), 1e-11, "nll");
  }
}

}  // namespace
