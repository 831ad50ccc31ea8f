// Three churn analyses through the built program against R:
// - uplift (AIPW) with customers censored before the horizon
//   (tools/reference/churn_ipcw): a customer censored before the horizon
//   counted as one who stayed, so the effect came out as neither the
//   Kaplan-Meier difference nor the truth; the outcomes are now weighted by
//   the inverse probability of remaining uncensored (censoring curve per
//   arm), and an arm whose risk the data do not reach is refused; so is a
//   horizon of 0 or below (it gave 0 +- 0). With covariates the censoring
//   curve came from the arm alone, so censoring that grows with a covariate
//   which also lowers churn (tools/reference/churn_ipcw, the Cox case) moved
//   the estimate 3 se from the truth: G now comes from a Cox model of the
//   censoring on the covariates, stratified by arm, as R's coxph gives it. uplift-survival carried an arm's
//   last survival on past its last customer (S(60) of a study ending at 24,
//   and the RMST to 60 with it): the RMST to such a horizon is refused and
//   such an S(t) written as null, as R's summary.survfit and survRM2 do;
// - uplift-survival, uplift and diagnostics trimming at 0.01 (tools/
//   reference/churn_trim): the scores were clipped to [0.01, 0.99] before the
//   trim, so uplift-survival and uplift trimmed nothing while diagnostics
//   counted the clipped ones; all three now trim the scores as fitted, and
//   uplift's AIPW runs on the customers kept (R: -0.0876 where the untrimmed
//   estimate was -0.0621);
// - bootstrap-hr's BCa acceleration (tools/reference/churn_bca): a 200-row
//   jackknife read as the full one gave an acceleration sqrt(n / 200) too
//   large; with fewer refits than rows every row is now left out by one
//   Newton step from the whole-data fit.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "survival_test_support.hpp"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using qx::cli::testing::as_bools;
using qx::cli::testing::as_ints;
using qx::cli::testing::CommandScratch;
using qx::cli::testing::expect_rel;
using qx::cli::testing::load_peer_reference;
using qx::cli::testing::run_json;
using qx::cli::testing::run_tarvelin;

json uplift_input(const json& ref, const char* times, const char* events, bool with_covariates) {
  json rows = json::array();
  for (std::size_t i = 0; i < ref["times"].size(); ++i) {
    rows.push_back(with_covariates ? ref["covariates"][i] : json::array());
  }
  return {{"times", ref[times]}, {"events", as_bools(ref[events])}, {"treated", as_ints(ref["treated"])},
          {"covariates", rows}};
}

TEST(ChurnUpliftCensoring, OutcomesAreWeightedByTheChanceOfStayingObserved) {
  const json ref = load_peer_reference("churn_ipcw");
  CommandScratch dir;
  const auto censored = dir.write_json("censored.json", uplift_input(ref, "times", "events", true));
  const auto r = run_json({"churn", "uplift", "-i", censored});
  ASSERT_EQ(r.run.exit_code, 0) << r.run.err;
  EXPECT_EQ(r.doc["outcome_method"], "ipcw_cox_stratified_by_arm");
  EXPECT_EQ(r.doc["n_censored_before_horizon"], ref["n_censored_before_horizon"]);
  // glm's propensities and ours agree to about 1e-6 (the fit's tolerance).
  // The censoring here does not depend on the covariates: the Cox curve
  // gives about what the arm's own Kaplan-Meier curve gives.
  EXPECT_NEAR(r.doc["ate"].get<double>(), ref["cox_ipcw_ate"].get<double>(), 1e-6);
  expect_rel(r.doc["se"], ref["cox_ipcw_se"], 1e-5, "se with the Cox censoring model");
  EXPECT_NEAR(r.doc["ate"].get<double>(), ref["ipcw_ate"].get<double>(), 0.1 * r.doc["se"].get<double>());
  // Counting the censored as staying gave another number, 0.7 se away.
  EXPECT_GT(std::abs(r.doc["ate"].get<double>() - ref["naive_ate"].get<double>()), 0.01);
  EXPECT_NEAR(r.doc["ate"].get<double>(), ref["true_risk_difference"].get<double>(),
              2.0 * r.doc["se"].get<double>());
  // The interval heeds the estimated censoring weights: its width is about
  // that of the Kaplan-Meier difference (Greenwood).
  expect_rel(r.doc["se"], ref["km_se_difference"], 0.03, "se");

  // In other units of time and of the covariates (powers of 2, so that ties
  // and the horizon stay exact) the weights and the estimate are the same.
  for (const double scale : {std::ldexp(1.0, -20), std::ldexp(1.0, 20)}) {
    json scaled = uplift_input(ref, "times", "events", true);
    for (auto& t : scaled["times"]) t = t.get<double>() * scale;
    for (auto& row : scaled["covariates"]) row[0] = row[0].get<double>() / scale;
    const auto path = dir.write_json("scaled.json", scaled);
    char horizon[32];
    std::snprintf(horizon, sizeof horizon, "%.17g", 12.0 * scale);
    const auto s = run_json({"churn", "uplift", "-i", path, "--horizon", horizon});
    ASSERT_EQ(s.run.exit_code, 0) << s.run.err;
    EXPECT_NEAR(s.doc["ate"].get<double>(), r.doc["ate"].get<double>(), 1e-6) << scale;
    expect_rel(s.doc["se"], r.doc["se"], 1e-5, "se at another scale");
  }

  // Without covariates every propensity is the treated share: the estimate
  // is the difference of the arms' mean outcomes, each arm's Kaplan-Meier
  // risk at the horizon.
  const auto plain = dir.write_json("plain.json", uplift_input(ref, "times", "events", false));
  const auto p = run_json({"churn", "uplift", "-i", plain});
  ASSERT_EQ(p.run.exit_code, 0) << p.run.err;
  EXPECT_EQ(p.doc["outcome_method"], "ipcw_kaplan_meier_by_arm");
  // Its standard error, with the weights' own variation, is Greenwood's.
  EXPECT_NEAR(p.doc["ate"].get<double>(), ref["km_risk_difference"].get<double>(), 1e-9);
  expect_rel(p.doc["se"], ref["km_se_difference"], 1e-8, "se without covariates");

  // The same customers followed beyond the horizon: no weight differs from
  // 1 and the estimate is that of the 0/1 outcomes.
  const auto full = dir.write_json("full.json", uplift_input(ref, "times_uncensored", "events_uncensored", true));
  const auto f = run_json({"churn", "uplift", "-i", full});
  ASSERT_EQ(f.run.exit_code, 0) << f.run.err;
  EXPECT_EQ(f.doc["n_censored_before_horizon"], 0);
  EXPECT_NEAR(f.doc["ate"].get<double>(), ref["uncensored_ate"].get<double>(), 1e-6);
  expect_rel(f.doc["se"], ref["uncensored_se"], 1e-6, "se without censoring");
}

TEST(ChurnUpliftCensoring, CensoringThatDependsOnACovariateIsModelled) {
  const json ref = load_peer_reference("churn_ipcw", "churn_ipcw_cox_reference.json");
  const auto input = [&](double usage_scale, bool extra_columns) {
    json rows = json::array();
    for (std::size_t i = 0; i < ref["times"].size(); ++i) {
      json row = {ref["usage"][i].get<double>() * usage_scale, ref["plan"][i]};
      // A constant and usage twice over: neither tells the censoring model
      // anything more.
      if (extra_columns) row.insert(row.end(), {1.0, 2.0 * row[0].get<double>()});
      rows.push_back(row);
    }
    return json{{"times", ref["times"]},
                {"events", as_bools(ref["events"])},
                {"treated", as_ints(ref["treated"])},
                {"covariates", rows}};
  };
  CommandScratch dir;
  const auto r = run_json({"churn", "uplift", "-i", dir.write_json("cox.json", input(1.0, false))});
  ASSERT_EQ(r.run.exit_code, 0) << r.run.err;
  EXPECT_EQ(r.doc["outcome_method"], "ipcw_cox_stratified_by_arm");
  const double ate = r.doc["ate"].get<double>();
  const double se = r.doc["se"].get<double>();
  EXPECT_NEAR(ate, ref["cox_ipcw_ate"].get<double>(), 1e-6);
  expect_rel(r.doc["se"], ref["cox_ipcw_se"], 1e-5, "se");
  // The spread of the estimate over resamples of the customers (censoring
  // model refitted, propensities held), to its Monte-Carlo error.
  expect_rel(r.doc["se"], ref["bootstrap_se_propensities_held"], 0.1, "se against the bootstrap");
  EXPECT_NEAR(ate, ref["true_risk_difference"].get<double>(), 1.0 * se);
  // The arm's own censoring curve gave an estimate 3 se from the truth.
  EXPECT_GT(std::abs(ref["km_ipcw_ate"].get<double>() - ref["true_risk_difference"].get<double>()), 3.0 * se);
  EXPECT_GT(std::abs(ate - ref["km_ipcw_ate"].get<double>()), 2.5 * se);

  // In any unit of the covariate, and with columns that add nothing (each
  // named in a warning), the weights and the estimate are the same.
  for (const double scale : {1e-6, 1e6}) {
    const auto s = run_json({"churn", "uplift", "-i", dir.write_json("scaled.json", input(scale, false))});
    ASSERT_EQ(s.run.exit_code, 0) << s.run.err;
    EXPECT_NEAR(s.doc["ate"].get<double>(), ate, 1e-6) << scale;
    expect_rel(s.doc["se"], r.doc["se"], 1e-5, "se at another scale");
  }
  const auto e = run_json({"churn", "uplift", "-i", dir.write_json("extra.json", input(1.0, true))});
  ASSERT_EQ(e.run.exit_code, 0) << e.run.err;
  EXPECT_NEAR(e.doc["ate"].get<double>(), ate, 1e-5);
  for (const char* column : {"covariate 3 ", "covariate 4 "}) {
    EXPECT_NE(e.run.err.find(std::string(column) + "tells nothing about the censoring"), std::string::npos)
        << e.run.err;
  }
}

TEST(ChurnUpliftCensoring, RiskBeyondTheDataIsRefused) {
  const json ref = load_peer_reference("churn_ipcw");
  CommandScratch dir;
  const auto censored = dir.write_json("censored.json", uplift_input(ref, "times", "events", true));
  // Treated customers 0-3 are all censored before 12; everyone churns in
  // the last file, so its risk is 1 at any horizon.
  const json rows = json::array({json::array({0.1}), json::array({0.4}), json::array({0.2}), json::array({0.9}),
                                 json::array({0.5}), json::array({0.3}), json::array({0.7}), json::array({0.6})});
  const json treated = {1, 1, 1, 1, 0, 0, 0, 0};
  const auto lost = dir.write_json("lost.json", {{"times", {2.0, 5.0, 7.5, 3.0, 4.0, 14.0, 9.0, 20.0}},
                                                 {"events", {false, false, false, false, true, false, true, true}},
                                                 {"treated", treated},
                                                 {"covariates", rows}});
  const auto all_churn = dir.write_json("churn.json", {{"times", {2.0, 5.0, 7.5, 3.0, 4.0, 14.0, 9.0, 20.0}},
                                                       {"events", std::vector<bool>(8, true)},
                                                       {"treated", treated},
                                                       {"covariates", rows}});
  const auto negative = dir.write_json("negative.json", {{"times", {-1.0, 5.0, 7.5, 3.0, 4.0, 14.0, 9.0, 20.0}},
                                                         {"events", std::vector<bool>(8, true)},
                                                         {"treated", treated},
                                                         {"covariates", rows}});
  // Every customer treated: the propensities ran to 1 and the trimming took
  // them all ("No observations left after propensity score trimming").
  const auto one_arm = dir.write_json("one_arm.json", {{"times", {2.0, 5.0, 7.5, 3.0, 4.0, 14.0, 9.0, 20.0}},
                                                       {"events", std::vector<bool>(8, true)},
                                                       {"treated", std::vector<int>(8, 1)},
                                                       {"covariates", rows}});
  const struct {
    std::string input;
    std::vector<std::string> options;
    const char* err;
  } cases[] = {
      {one_arm,
       {},
       "Error: Validation error: need both treated and control customers: every customer is treated (8 "
       "customers)\n"},
      {lost,
       {},
       "Error: Validation error: churn by the horizon 12 cannot be estimated in the treated arm: none of its "
       "customers is observed up to the horizon (the last leaves observation censored at 7.5), so its risk beyond "
       "that time is unknown\n"},
      {censored,
       {"--horizon", "100"},
       "Error: Validation error: churn by the horizon 100 cannot be estimated in the control arm: none of its "
       "customers is observed up to the horizon (the last leaves observation censored at 30), so its risk beyond "
       "that time is unknown\n"},
      {censored, {"--horizon", "nan"}, "Error: Validation error: horizon must be a number, got NaN\n"},
      {censored, {"--horizon", "0"}, "Error: Validation error: horizon must be positive\n"},
      {censored, {"--horizon", "-3"}, "Error: Validation error: horizon must be positive\n"},
      {negative, {}, "Error: Validation error: times must be finite and >= 0\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> words{"churn", "uplift", "-i", c.input, "-o", dir / "out.json"};
    words.insert(words.end(), c.options.begin(), c.options.end());
    const auto r = run_tarvelin(words);
    EXPECT_EQ(r.exit_code, 1) << c.err;
    EXPECT_EQ(r.err, c.err);
    EXPECT_FALSE(fs::exists(dir / "out.json")) << c.err;
  }
  const auto r = run_json({"churn", "uplift", "-i", all_churn, "--horizon", "100"});
  ASSERT_EQ(r.run.exit_code, 0) << r.run.err;
  EXPECT_EQ(r.doc["ate"], 0.0);
  EXPECT_EQ(r.doc["n_censored_before_horizon"], 0);

  // The survival uplift's curves end where their arm's observation ends (R's
  // summary.survfit gives no survival past it, survRM2 no restricted mean):
  // the treated arm's RMST to 12 is refused, its S(12) written as null.
  const auto rmst = run_tarvelin({"churn", "uplift-survival", "-i", lost, "-o", dir / "out.json"});
  EXPECT_EQ(rmst.exit_code, 1);
  EXPECT_EQ(rmst.err,
            "Error: Validation error: the restricted mean survival to the horizon 12 cannot be estimated in the "
            "treated arm: none of its customers is observed up to the horizon (the last leaves observation censored "
            "at 7.5), so its survival beyond that time is unknown\n");
  EXPECT_FALSE(fs::exists(dir / "out.json"));
  const auto s = run_json({"churn", "uplift-survival", "-i", lost, "--horizon", "7.5", "--eval-horizons", "7.5,12"});
  ASSERT_EQ(s.run.exit_code, 0) << s.run.err;
  const json& at = s.doc["survival_diffs"];
  EXPECT_EQ(at[0]["survival_treated"], 1.0);  // nobody of the arm churned
  EXPECT_TRUE(at[1]["survival_treated"].is_null());
  EXPECT_TRUE(at[1]["delta_survival"].is_null());
  EXPECT_TRUE(at[1]["survival_control"].is_number());  // its last customer leaves at 20
  EXPECT_NE(s.run.err.find("survival at 12 is unknown in the treated arm: its last customer leaves observation "
                           "censored at 7.5; that survival and the difference are written as null"),
            std::string::npos)
      << s.run.err;
  EXPECT_EQ(s.run.err.find("control arm"), std::string::npos) << s.run.err;
  // A curve that has fallen to 0 is known at every later time.
  const auto z = run_json({"churn", "uplift-survival", "-i", all_churn, "--horizon", "100", "--eval-horizons", "100"});
  ASSERT_EQ(z.run.exit_code, 0) << z.run.err;
  EXPECT_EQ(z.doc["survival_diffs"][0]["delta_survival"], 0.0);
}

// The censoring and propensity models on inputs at their edges, against R
// (tools/reference/churn_censoring_edges: coxph and basehaz, glm, survfit
// with weights, var):
// - a covariate far from 0 (1e6 + 1e-3 usage) left the propensity fit at its
//   start (every score near the treated share: -0.162 where R gives
//   -0.119) and gave the balance SMD 0; now every command's propensities and
//   the SMD are those of usage itself;
// - a covariate that separates the censored customers from those at risk
//   with them sent the censoring model's coefficient off and the effect out
//   as null with exit 0 (coxph warns "coefficients may be infinite"): it is
//   refused, naming the covariate;
// - without any censoring every covariate was named as telling nothing
//   about it; there is nothing to model and no warning;
// - an arm of one customer beside 199 gave every propensity 0.995 and "No
//   observations left after propensity score trimming" without a reason.
TEST(ChurnUpliftCensoring, CensoringAndPropensityModelsAtTheirEdges) {
  const json ref = load_peer_reference("churn_censoring_edges");
  CommandScratch dir;
  const auto input = [&](bool odd_units, const json& events) {
    json rows = json::array();
    for (std::size_t i = 0; i < ref["times"].size(); ++i) {
      const double usage = ref["usage"][i].get<double>(), plan = ref["plan"][i].get<double>();
      rows.push_back(odd_units ? json{1e6 + 1e-3 * usage, 1e-6 * plan, 3.5} : json{usage, plan});
    }
    json groups = json::array();
    for (std::size_t i = 0; i < ref["times"].size(); ++i) groups.push_back(static_cast<int>(i % 2));
    return json{{"times", ref["times"]}, {"events", events}, {"treated", as_ints(ref["treated"])},
                {"covariates", rows}, {"groups", groups}};
  };
  const json events = as_bools(ref["events"]);
  const double ate = ref["cox_ipcw_ate"].get<double>();
  double se_as_written = 0.0;
  for (const bool odd : {false, true}) {
    const std::string path = dir.write_json("edges.json", input(odd, events));
    const auto r = run_json({"churn", "uplift", "-i", path, "--horizon", "10"});
    ASSERT_EQ(r.run.exit_code, 0) << r.run.err;
    EXPECT_EQ(r.doc["outcome_method"], "ipcw_cox_stratified_by_arm");
    EXPECT_NEAR(r.doc["ate"].get<double>(), ate, 1e-7) << odd;
    if (!odd) {
      se_as_written = r.doc["se"].get<double>();
      expect_rel(r.doc["se"], ref["bootstrap_se_propensities_held"], 0.1, "se against the bootstrap");
      EXPECT_EQ(r.run.err, "");
    } else {
      EXPECT_NEAR(r.doc["se"].get<double>(), se_as_written, 1e-5 * se_as_written);
      EXPECT_NE(r.run.err.find("covariate 3 tells nothing about the censoring"), std::string::npos) << r.run.err;
      EXPECT_EQ(r.run.err.find("covariate 1 "), std::string::npos) << r.run.err;
    }
    const auto s = run_json({"churn", "uplift-survival", "-i", path, "--horizon", "10"});
    ASSERT_EQ(s.run.exit_code, 0) << s.run.err;
    EXPECT_NEAR(s.doc["delta_rmst"].get<double>(), ref["iptw_rmst_difference"].get<double>(), 1e-6) << odd;
    const auto d = run_json({"churn", "diagnostics", "-i", path});
    ASSERT_EQ(d.run.exit_code, 0) << d.run.err;
    // 1e6 + 1e-3 usage holds usage to about 1e-7 of its spread.
    EXPECT_NEAR(d.doc["covariate_balance"][0]["smd_raw"].get<double>(), ref["usage_smd"].get<double>(), 1e-5) << odd;
  }

  const json& sep = ref["separated"];
  ASSERT_TRUE(sep["coxph_warns_infinite"].get<bool>());
  json rows = json::array();
  for (const auto& u : sep["usage"]) rows.push_back(json::array({u}));
  const std::string separated = dir.write_json(
      "separated.json",
      {{"times", sep["times"]}, {"events", as_bools(sep["events"])}, {"treated", as_ints(sep["treated"])},
       {"covariates", rows}});
  const auto r = run_tarvelin({"churn", "uplift", "-i", separated, "--horizon", "12", "-o", dir / "out.json"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err,
            "Error: Computation error: the censoring model's coefficient of covariate 1 runs to infinity: that "
            "covariate separates the customers censored from those still at risk with them, so the chance of staying "
            "uncensored falls to 0 for some customers and their weights have no bound\n");
  EXPECT_FALSE(fs::exists(dir / "out.json"));

  const auto uncensored = run_json(
      {"churn", "uplift", "-i",
       dir.write_json("uncensored.json", input(false, json(std::vector<bool>(ref["times"].size(), true))))});
  ASSERT_EQ(uncensored.run.exit_code, 0) << uncensored.run.err;
  EXPECT_EQ(uncensored.run.err, "");
  EXPECT_EQ(uncensored.doc["n_censored_before_horizon"], 0);

  std::vector<int> treated(200, 1);
  treated[7] = 0;
  json times = json::array(), no_rows = json::array();
  for (int i = 0; i < 200; ++i) {
    times.push_back(1.0 + 0.1 * i);
    no_rows.push_back(json::array());
  }
  const std::string lone = dir.write_json(
      "lone.json",
      {{"times", times}, {"events", std::vector<bool>(200, true)}, {"treated", treated}, {"covariates", no_rows}});
  for (const char* command : {"uplift", "uplift-survival"}) {
    const auto l = run_tarvelin({"churn", command, "-i", lone, "-o", dir / "out.json"});
    EXPECT_EQ(l.exit_code, 1) << command;
    EXPECT_NE(l.err.find("trimming: every customer's propensity lies outside [0.01, 0.99] "
                         "(from 0.995 to 0.995; 199 treated, 1 control customers)\n"),
              std::string::npos)
        << l.err;
    EXPECT_FALSE(fs::exists(dir / "out.json"));
  }
}

TEST(ChurnPropensityTrim, EveryCommandTrimsTheFittedScores) {
  const json ref = load_peer_reference("churn_trim");
  json rows = json::array();
  for (const auto& x : ref["x"]) rows.push_back(json::array({x}));
  json groups = json::array();
  for (std::size_t i = 0; i < ref["times"].size(); ++i) groups.push_back(0);
  CommandScratch dir;
  const auto in = dir.write_json("trim.json", {{"times", ref["times"]},
                                               {"events", as_bools(ref["events"])},
                                               {"treated", as_ints(ref["treated"])},
                                               {"groups", groups},
                                               {"covariates", rows}});
  const std::uint64_t n_below = ref["n_below"].get<std::uint64_t>();
  const std::uint64_t n_above = ref["n_above"].get<std::uint64_t>();

  const auto u = run_json({"churn", "uplift-survival", "-i", in});
  ASSERT_EQ(u.run.exit_code, 0) << u.run.err;
  const json& ov = u.doc["overlap"];
  EXPECT_EQ(ov["n_trimmed"], n_below + n_above);
  EXPECT_EQ(ov["n_after_trim"], ref["times"].size() - n_below - n_above);
  // The scores as fitted: glm's to about 1e-6.
  expect_rel(ov["min_propensity"], ref["retained_min"], 1e-5, "min");
  expect_rel(ov["max_propensity"], ref["retained_max"], 1e-5, "max");
  expect_rel(ov["mean_propensity"], ref["retained_mean"], 1e-5, "mean");
  expect_rel(ov["ess_treated"], ref["treated_arm"]["ess"], 1e-4, "ess treated");
  expect_rel(ov["ess_control"], ref["control_arm"]["ess"], 1e-4, "ess control");
  EXPECT_EQ(u.doc["arms"][0]["n"], ref["treated_arm"]["n"]);
  EXPECT_EQ(u.doc["arms"][1]["n"], ref["control_arm"]["n"]);
  expect_rel(u.doc["rmst_treated"], ref["treated_arm"]["rmst"], 1e-5, "rmst treated");
  expect_rel(u.doc["rmst_control"], ref["control_arm"]["rmst"], 1e-5, "rmst control");
  for (std::size_t k = 0; k < 4; ++k) {
    expect_rel(u.doc["survival_diffs"][k]["survival_treated"], ref["treated_arm"]["surv"][k], 1e-5, "S treated");
    expect_rel(u.doc["survival_diffs"][k]["survival_control"], ref["control_arm"]["surv"][k], 1e-5, "S control");
  }

  // The AIPW uplift trims by the same rule and reports the same overlap.
  const auto a = run_json({"churn", "uplift", "-i", in});
  ASSERT_EQ(a.run.exit_code, 0) << a.run.err;
  EXPECT_EQ(a.doc["overlap"], ov);
  EXPECT_EQ(a.doc["n_treated"].get<std::uint64_t>() + a.doc["n_control"].get<std::uint64_t>(), ov["n_total"]);
  expect_rel(a.doc["ate"], ref["uplift_ate"], 1e-6, "uplift over the retained customers");
  EXPECT_GT(std::fabs(a.doc["ate"].get<double>() - ref["uplift_ate_clipped_untrimmed"].get<double>()),
            0.5 * a.doc["se"].get<double>());

  const auto d = run_json({"churn", "diagnostics", "-i", in});
  ASSERT_EQ(d.run.exit_code, 0) << d.run.err;
  const json& po = d.doc["propensity_overlap"];
  EXPECT_EQ(po["n_trimmed_low"], n_below);
  EXPECT_EQ(po["n_trimmed_high"], n_above);
  expect_rel(po["quantiles"][0], ref["min_propensity"], 1e-4, "smallest score");
  expect_rel(po["quantiles"][6], ref["max_propensity"], 1e-5, "largest score");
}

TEST(ChurnBootstrapBca, AccelerationIsThatOfTheFullJackknife) {
  const json ref = load_peer_reference("churn_bca");
  CommandScratch dir;
  const auto in = dir.write_json("bca.json", {{"times", ref["times"]},
                                              {"events", as_bools(ref["events"])},
                                              {"covariates", ref["covariates"]},
                                              {"covariate_names", ref["covariate_names"]}});
  // The default --n-jackknife 200 of 2500 rows.
  const auto r = run_json({"churn", "bootstrap-hr", "-i", in, "--ci-method", "bca", "--n-bootstrap", "1000"});
  ASSERT_EQ(r.run.exit_code, 0) << r.run.err;
  EXPECT_EQ(r.doc["acceleration_method"], "one_step_jackknife");
  EXPECT_EQ(r.doc["n_jackknife_requested"], 200);
  EXPECT_EQ(r.doc["n_jackknife_attempted"], 2500);
  ASSERT_EQ(r.doc["coefficients"].size(), 3u);
  for (std::size_t j = 0; j < 3; ++j) {
    const json& c = r.doc["coefficients"][j];
    const std::string name = c["name"].get<std::string>();
    ASSERT_EQ(c["ci_method"], "bca") << name << ": " << c["ci_diagnostics"].dump();
    EXPECT_EQ(c["ci_diagnostics"]["n_jackknife"], 2500) << name;
    expect_rel(c["hr_point"], ref["hr_point"][j], 1e-8, name + " hazard ratio");
    // The full jackknife's skewness, to a few per cent (the old value was
    // about 3.5 times it); x2's is near 0 (1e-4, no effect on its interval)
    // and is held to 3e-5.
    const double a = ref["acceleration_jackknife"][j].get<double>();
    EXPECT_NEAR(c["ci_diagnostics"]["acceleration"].get<double>(), a, 0.03 * std::max(std::abs(a), 1e-3))
        << name << " acceleration";
    // R's boot.ci at the same number of draws, within the bootstrap's own
    // noise: each end's Monte-Carlo error is about 0.085 bootstrap standard
    // deviations, so two runs differ by up to about 0.5 of one.
    const double sd = ref["bootstrap_sd_log_hr"][j].get<double>();
    EXPECT_NEAR(std::log(c["hr_ci_lower"].get<double>()), std::log(ref["bca_lower"][j].get<double>()), 0.5 * sd)
        << name;
    EXPECT_NEAR(std::log(c["hr_ci_upper"].get<double>()), std::log(ref["bca_upper"][j].get<double>()), 0.5 * sd)
        << name;
  }
  // The acceleration does not depend on a covariate's unit (down to 1e-2:
  // at 1e-6 the hazard ratio per unit, exp(3e5), overflows).
  for (const double scale : {1e-2, 1e6}) {
    json scaled = ref["covariates"];
    for (auto& row : scaled) row[2] = row[2].get<double>() * scale;
    const auto path = dir.write_json("scaled.json", {{"times", ref["times"]},
                                                     {"events", as_bools(ref["events"])},
                                                     {"covariates", scaled},
                                                     {"covariate_names", ref["covariate_names"]}});
    const auto s = run_json({"churn", "bootstrap-hr", "-i", path, "--ci-method", "bca", "--n-bootstrap", "20"});
    ASSERT_EQ(s.run.exit_code, 0) << s.run.err;
    for (std::size_t j = 0; j < 3; ++j) {
      expect_rel(s.doc["coefficients"][j]["ci_diagnostics"]["acceleration"],
                 r.doc["coefficients"][j]["ci_diagnostics"]["acceleration"], 1e-6, "acceleration at another scale");
    }
  }
}

}  // namespace
