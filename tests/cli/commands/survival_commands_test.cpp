// The `survival` commands through the built program: results against R's
// survival package (survfit, survdiff, coxph with robust = TRUE and
// cluster(id), basehaz(centered = FALSE), survreg; fixture
// tests/survival/reference/survival_r.json), the documents' shapes, the
// failures (messages, exit codes, nothing written) and the bundle.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../parse_helpers.hpp"
#include "cli/commands/survival_io.hpp"
#include "core/log.hpp"
#include "survival_test_support.hpp"
#include "test_paths.hpp"

namespace {

namespace fs = std::filesystem;
namespace args = qx::cli::args;
using json = nlohmann::json;
using qx::cli::testing::as_bools;
using qx::cli::testing::as_ints;
using qx::cli::testing::CommandScratch;
using qx::cli::testing::expect_rel;
using qx::cli::testing::load_peer_reference;
using qx::cli::testing::load_reference;
using qx::cli::testing::run_json;
using qx::cli::testing::run_tarvelin;
using qx::cli::testing::slurp;

template <class T>
T survival_record(std::vector<std::string> words) {
  words.insert(words.begin(), "survival");
  auto p = qx::cli::testing::parse(words);
  if (!p.cli) throw std::runtime_error("parse failed: " + p.exit->text);
  return p.cli->command.as<T>();
}

TEST(SurvivalGrammar, DefaultsFlagsAndChoices) {
  const auto cox = survival_record<args::SurvivalCoxPhFit>({"cox-ph-fit", "-i", "in.json"});
  EXPECT_EQ(cox.input, "in.json");
  EXPECT_EQ(cox.ties, "efron");
  EXPECT_FALSE(cox.no_robust || cox.no_cluster_correction || cox.no_baseline || cox.output);
  const auto all =
      survival_record<args::SurvivalCoxPhFit>({"cox-ph-fit", "--input", "x", "-o", "y", "--ties", "breslow",
                                               "--no-robust", "--no-cluster-correction", "--no-baseline"});
  EXPECT_EQ(all.ties, "breslow");
  EXPECT_TRUE(all.no_robust && all.no_cluster_correction && all.no_baseline);
  EXPECT_EQ(*all.output, "y");
  EXPECT_EQ(survival_record<args::SurvivalKm>({"km", "-i", "x"}).conf_level, 0.95);
  EXPECT_TRUE(std::isnan(survival_record<args::SurvivalKm>({"km", "-i", "x", "--conf-level", "NaN"}).conf_level));
  for (const std::vector<std::string>& bad :
       {std::vector<std::string>{"survival", "cox-ph-fit", "-i", "x", "--ties", "Efron"},
        {"survival", "km", "-i", "x", "--conf-level", "high"},
        {"survival", "log-rank-test"},
        {"survival", "interval-weibull-fit", "-i", "x", "--no-robust"},
        {"survival"}}) {
    EXPECT_EQ(run_tarvelin(bad).exit_code, 2) << bad.back();
  }
}

TEST(SurvivalReference, KaplanMeierMatchesSurvfit) {
  const json r = load_reference("survival_r.json")["kaplan_meier"];
  CommandScratch dir;
  const auto in = dir.write_json("km.json", {{"times", r["times"]}, {"events", as_bools(r["events"])}});
  const auto res = run_json({"survival", "km", "-i", in});
  ASSERT_EQ(res.run.exit_code, 0) << res.run.err;
  const json& steps = res.doc["steps"];
  ASSERT_EQ(steps.size(), r["time"].size());
  for (std::size_t k = 0; k < steps.size(); ++k) {
    const json& s = steps[k];
    // The document reader parses decimals as serde_json does (within an ulp).
    EXPECT_DOUBLE_EQ(s["time"].get<double>(), r["time"][k].get<double>());
    EXPECT_EQ(s["n_risk"].get<double>(), r["n_risk"][k].get<double>());
    EXPECT_EQ(s["n_events"].get<double>(), r["n_event"][k].get<double>());
    EXPECT_EQ(s["n_censored"].get<double>(), r["n_censor"][k].get<double>());
    expect_rel(s["survival"], r["surv"][k], 1e-12, "survival");
    // R leaves the variance and the bounds of a step at survival 0 undefined.
    if (r["variance"][k].is_null()) {
      EXPECT_EQ(s["survival"], 0.0);
      EXPECT_EQ(s["variance"], 0.0);
      EXPECT_EQ(s["ci_lower"], 0.0);
      continue;
    }
    expect_rel(s["variance"], r["variance"][k], 1e-9, "variance");
    // The normal quantile is Acklam's approximation (relative error < 1.2e-9).
    expect_rel(s["ci_lower"], r["lower"][k], 1e-7, "lower");
    expect_rel(s["ci_upper"], r["upper"][k], 1e-7, "upper");
  }
  EXPECT_DOUBLE_EQ(res.doc["median"].get<double>(), r["median"][0].get<double>());
  EXPECT_EQ(res.doc["n"], r["times"].size());
  EXPECT_EQ(res.doc["conf_level"], 0.95);
}

TEST(SurvivalReference, LogRankMatchesSurvdiff) {
  const json r = load_reference("survival_r.json")["log_rank"];
  CommandScratch dir;
  struct Case {
    const char* groups;
    const char* chisq;
    const char* obs;
    const char* exp;
    std::vector<std::int64_t> labels;
  } cases[] = {{"groups2", "chisq2", "obs2", "exp2", {1, 2}}, {"groups3", "chisq3", "obs3", "exp3", {-5, 0, 9}}};
  for (const auto& c : cases) {
    const auto in = dir.write_json(
        "lr.json", {{"times", r["times"]}, {"events", as_bools(r["events"])}, {"groups", as_ints(r[c.groups])}});
    const auto res = run_json({"survival", "log-rank-test", "--input", in});
    ASSERT_EQ(res.run.exit_code, 0) << res.run.err;
    const double chi2 = res.doc["chi_squared"];
    expect_rel(chi2, r[c.chisq][0], 1e-10, c.chisq);
    const std::size_t g = c.labels.size();
    EXPECT_EQ(res.doc["df"], g - 1);
    // Upper tail of chi-square with 1 or 2 degrees of freedom in closed form.
    const double p = g == 2 ? std::erfc(std::sqrt(chi2 / 2)) : std::exp(-chi2 / 2);
    expect_rel(res.doc["p_value"], p, 1e-12, "p_value");
    for (std::size_t k = 0; k < g; ++k) {
      const json& s = res.doc["group_summaries"][k];
      EXPECT_EQ(s["group"], c.labels[k]);
      EXPECT_EQ(s["observed"].get<double>(), r[c.obs][k].get<double>());
      expect_rel(s["expected"], r[c.exp][k], 1e-12, c.exp);
    }
  }
}

json cox_input(const json& cox, const json* clusters) {
  json x = json::array();
  for (std::size_t i = 0; i < cox["times"].size(); ++i) x.push_back({cox["x1"][i], cox["x2"][i], cox["x3"][i]});
  json doc = {{"times", cox["times"]}, {"events", as_bools(cox["events"])}, {"x", x}};
  if (clusters) doc["groups"] = as_ints(*clusters);
  return doc;
}

// A coefficient the data cannot estimate (a covariate constant for all 60
// subjects) used to get the inversion ridge's standard error, 31622.78,
// without a word. coxph reports it as NA
// (tests/survival/reference/cox_inestimable_r.json, from
// tools/cox_inestimable_reference.R): its se, robust_se and cov entries are
// null with a warning, and the other two coefficients keep R's numbers. A
// single subject leaves its one coefficient without information too.
TEST(SurvivalReference, InestimableCoxCoefficientHasNoStandardError) {
  const json ref = load_reference("cox_inestimable_r.json");
  json x = json::array();
  for (std::size_t i = 0; i < ref["times"].size(); ++i) x.push_back({ref["x1"][i], ref["x2"][i], ref["x3"][i]});
  CommandScratch dir;
  const auto input =
      dir.write_json("cox.json", {{"times", ref["times"]}, {"events", as_bools(ref["events"])}, {"x", x}});
  for (const std::string ties : {"efron", "breslow"}) {
    const auto r = run_json({"survival", "cox-ph-fit", "-i", input, "--ties", ties});
    ASSERT_EQ(r.run.exit_code, 0) << r.run.err;
    const json& d = r.doc;
    const json& want = ref[ties];
    EXPECT_TRUE(d["se"][1].is_null()) << ties;
    EXPECT_TRUE(d["robust_se"][1].is_null()) << ties;
    for (std::size_t j = 0; j < 3; ++j) {
      EXPECT_TRUE(d["cov"][1][j].is_null()) << ties;
      EXPECT_TRUE(d["cov"][j][1].is_null()) << ties;
    }
    EXPECT_NE(r.run.err.find("coefficient 'beta2' cannot be estimated from the data"), std::string::npos) << r.run.err;
    EXPECT_EQ(r.run.err.find("beta1"), std::string::npos) << r.run.err;
    for (std::size_t k : {0u, 2u}) {
      const std::string at = ties + " beta" + std::to_string(k + 1);
      EXPECT_NEAR(d["coef"][k].get<double>(), want["coef"][k].get<double>(), 1e-3 * want["se"][k].get<double>()) << at;
      expect_rel(d["se"][k], want["se"][k].get<double>(), 1e-4, at + " se");
      expect_rel(d["robust_se"][k], want["robust_se"][k].get<double>(), 1e-4, at + " robust");
    }
  }

  const auto one = dir.write_json("one.json", {{"times", {2.0}}, {"events", {true}}, {"x", {{0.5}}}});
  const auto r = run_json({"survival", "cox-ph-fit", "-i", one});
  ASSERT_EQ(r.run.exit_code, 0) << r.run.err;
  EXPECT_TRUE(r.doc["se"][0].is_null());
  EXPECT_TRUE(r.doc["robust_se"][0].is_null());
  // Nothing was estimated: the fit has not converged to anything.
  EXPECT_FALSE(r.doc["converged"].get<bool>());
  EXPECT_NE(r.run.err.find("coefficient 'beta1' cannot be estimated from the data"), std::string::npos) << r.run.err;
}

// A covariate that is a linear combination of the others (x3 = 2 x1 - x2)
// used to stay in the fit: its null direction let the minimiser share the
// effect between all three, so x1 and x2 came out far from their values.
// coxph drops x3 as aliased and fits x1 and x2 without it
// (tests/survival/reference/cox_collinear_r.json, from
// tools/cox_collinear_reference.R); so does the program: x3's coef, se,
// robust_se and cov entries are null, and the rest, the baseline hazard
// included, are R's numbers.
TEST(SurvivalReference, AliasedCoxCovariateIsDroppedFromTheFit) {
  const json ref = load_reference("cox_collinear_r.json");
  json x = json::array();
  for (std::size_t i = 0; i < ref["times"].size(); ++i) x.push_back({ref["x1"][i], ref["x2"][i], ref["x3"][i]});
  CommandScratch dir;
  const auto input =
      dir.write_json("cox.json", {{"times", ref["times"]}, {"events", as_bools(ref["events"])}, {"x", x}});
  for (const std::string ties : {"efron", "breslow"}) {
    const auto r = run_json({"survival", "cox-ph-fit", "-i", input, "--ties", ties});
    ASSERT_EQ(r.run.exit_code, 0) << r.run.err;
    const json& d = r.doc;
    const json& want = ref[ties];
    EXPECT_TRUE(d["coef"][2].is_null()) << ties << " " << d["coef"];
    EXPECT_TRUE(d["se"][2].is_null()) << ties;
    EXPECT_TRUE(d["robust_se"][2].is_null()) << ties;
    for (std::size_t j = 0; j < 3; ++j) {
      EXPECT_TRUE(d["cov"][2][j].is_null() && d["cov"][j][2].is_null()) << ties;
      EXPECT_TRUE(d["robust_cov"][2][j].is_null() && d["robust_cov"][j][2].is_null()) << ties;
    }
    EXPECT_NE(r.run.err.find("coefficient 'beta3' cannot be estimated from the data"), std::string::npos) << r.run.err;
    EXPECT_NE(r.run.err.find("left out of the fit"), std::string::npos) << r.run.err;
    EXPECT_TRUE(d["converged"].get<bool>());
    for (std::size_t k : {0u, 1u}) {
      const std::string at = ties + " beta" + std::to_string(k + 1);
      EXPECT_NEAR(d["coef"][k].get<double>(), want["coef"][k].get<double>(), 1e-3 * want["se"][k].get<double>()) << at;
      expect_rel(d["se"][k], want["se"][k].get<double>(), 1e-4, at + " se");
      expect_rel(d["robust_se"][k], want["robust_se"][k].get<double>(), 1e-4, at + " robust");
    }
    if (ties == "breslow") {
      const json& base = ref["baseline"];
      ASSERT_EQ(d["baseline_times"].size(), base["times"].size());
      for (std::size_t i = 0; i < base["times"].size(); ++i) {
        EXPECT_DOUBLE_EQ(d["baseline_times"][i].get<double>(), base["times"][i].get<double>());
        expect_rel(d["baseline_cumhaz"][i], base["cumhaz"][i].get<double>(), 1e-4, "baseline");
      }
    }
  }
}

// A covariate that separates the data: every subject with x1 = 0 is
// censored, so the log partial likelihood keeps rising along beta1 and its
// estimate is infinite. The fit stops near beta1 = 15 to 17 with converged
// true, a standard error of 400 to 1000 and a robust one of about 0.4 (a
// hazard ratio of e^15 that looks well determined), and said nothing. coxph
// warns "coefficient may be infinite" for variable 1 alone
// (tools/reference/cox_separation/cox_separation_reference.json, from
// cox_separation_reference.R); so does the program now, naming beta1, under
// both ties methods, and keeps the document's fields. beta2 converges to a
// finite value, R's. The same subjects without separation give no warning.
// In "small" (seven subjects, three covariates) the minimiser leaves beta2
// and beta3 short of their values as well, with steps that pass R's test;
// a few Newton steps settle them, and only beta1 is named, as by coxph.
TEST(SurvivalReference, SeparatingCovariateIsReportedAsPossiblyInfinite) {
  const json ref = load_peer_reference("cox_separation");
  CommandScratch dir;
  for (const std::string data : {"", "_mixed"}) {
    const json& x1 = ref["x1" + data];
    json x = json::array();
    for (std::size_t i = 0; i < x1.size(); ++i) x.push_back({x1[i], ref["x2"][i]});
    const auto input = dir.write_json("cox" + data + ".json",
                                      {{"times", ref["times"]}, {"events", as_bools(ref["events" + data])}, {"x", x}});
    for (const std::string ties : {"efron", "breslow"}) {
      const std::string at = ties + data;
      const json& want = ref[ties + data];
      const auto r = run_json({"survival", "cox-ph-fit", "-i", input, "--ties", ties});
      ASSERT_EQ(r.run.exit_code, 0) << at << r.run.err;
      const json& d = r.doc;
      const bool separated = data.empty();
      EXPECT_EQ(want["warnings"].size(), separated ? 1u : 0u) << at;
      EXPECT_EQ(r.run.err.find("coefficient 'beta1' may be infinite") != std::string::npos, separated)
          << at << r.run.err;
      EXPECT_EQ(r.run.err.find("beta2"), std::string::npos) << at << r.run.err;
      for (const char* key : {"coef", "se", "robust_se"}) {
        ASSERT_TRUE(d[key][0].is_number() && d[key][1].is_number()) << at << " " << key;
      }
      EXPECT_EQ(d["converged"].get<bool>(), !separated) << at;
      if (separated) {
        EXPECT_GT(d["coef"][0].get<double>(), 8.0) << at;
      } else {
        EXPECT_NEAR(d["coef"][0].get<double>(), want["coef"][0].get<double>(), 1e-3 * want["se"][0].get<double>())
            << at;
      }
      EXPECT_NEAR(d["coef"][1].get<double>(), want["coef"][1].get<double>(), 1e-3 * want["se"][1].get<double>()) << at;
    }
  }

  const json& small = ref["small"];
  const auto input = dir.write_json(
      "small.json", {{"times", small["times"]}, {"events", as_bools(small["events"])}, {"x", small["x"]}});
  const auto r = run_json({"survival", "cox-ph-fit", "-i", input});
  ASSERT_EQ(r.run.exit_code, 0) << r.run.err;
  EXPECT_EQ(small["efron"]["warnings"].size(), 1u);
  EXPECT_NE(r.run.err.find("coefficient 'beta1' may be infinite"), std::string::npos) << r.run.err;
  EXPECT_EQ(r.run.err.find("beta2"), std::string::npos) << r.run.err;
  EXPECT_EQ(r.run.err.find("beta3"), std::string::npos) << r.run.err;
  EXPECT_LT(r.doc["coef"][0].get<double>(), -8.0);
  for (std::size_t k : {1u, 2u}) {
    EXPECT_NEAR(r.doc["coef"][k].get<double>(), small["efron"]["coef"][k].get<double>(),
                1e-3 * small["efron"]["se"][k].get<double>())
        << "small beta" << k + 1;
  }
}

// coxph on 600 subjects with tied times and 40 clusters: coefficients, model
// and robust standard errors (each subject its own cluster, and cluster(id)
// times G/(G-1) = 40/39 when the correction is on), baseline hazard.
TEST(SurvivalReference, CoxFitMatchesCoxph) {
  const json ref = load_reference("survival_r.json");
  const json& cox = ref["cox"];
  const json& rob = ref["cox_robust"];
  CommandScratch dir;
  const auto plain = dir.write_json("cox.json", cox_input(cox, nullptr));
  const auto clustered = dir.write_json("cox_cl.json", cox_input(cox, &rob["cluster"]));
  for (const std::string ties : {"efron", "breslow"}) {
    const auto hc0 = run_json({"survival", "cox-ph-fit", "-i", plain, "--ties", ties});
    ASSERT_EQ(hc0.run.exit_code, 0) << hc0.run.err;
    const json& d = hc0.doc;
    EXPECT_EQ(d["ties"], ties);
    EXPECT_EQ(d["robust_kind"], "hc0");
    EXPECT_EQ(d["robust_meta"], json({{"enabled", true}, {"kind", "hc0"}}));
    EXPECT_TRUE(d["converged"].get<bool>());
    EXPECT_EQ(hc0.run.err.find("may be infinite"), std::string::npos) << hc0.run.err;
    const json& var = cox[ties + "_var"];
    for (std::size_t k = 0; k < 3; ++k) {
      const std::string at = ties + " beta" + std::to_string(k + 1);
      // The minimiser stops at a gradient norm of 1e-6 of the per-event
      // objective: well within a thousandth of a standard error.
      EXPECT_NEAR(d["coef"][k].get<double>(), cox[ties + "_coef"][k].get<double>(),
                  1e-3 * std::sqrt(var[k][k].get<double>()))
          << at;
      expect_rel(d["se"][k], std::sqrt(var[k][k].get<double>()), 1e-4, at + " se");
      expect_rel(d["robust_se"][k], std::sqrt(rob[ties]["robust_var"][k][k].get<double>()), 1e-4, at + " robust");
      for (std::size_t j = 0; j < 3; ++j) {
        EXPECT_NEAR(d["cov"][k][j].get<double>(), var[k][j].get<double>(), 1e-4 * var[k][k].get<double>()) << at;
      }
    }
    // nll is minus R's log partial likelihood.
    expect_rel(d["nll"], -cox[ties + "_loglik"][0].get<double>(), 1e-11, "nll");

    const auto cl = run_json({"survival", "cox-ph-fit", "-i", clustered, "--ties", ties});
    const auto cl_off =
        run_json({"survival", "cox-ph-fit", "-i", clustered, "--ties", ties, "--no-cluster-correction"});
    ASSERT_EQ(cl.run.exit_code, 0) << cl.run.err;
    EXPECT_EQ(cl.doc["robust_meta"], json({{"cluster_correction", true},
                                           {"cluster_correction_factor", 40.0 / 39.0},
                                           {"enabled", true},
                                           {"kind", "cluster"},
                                           {"n_groups", 40}}));
    EXPECT_EQ(cl_off.doc["robust_meta"],
              json({{"cluster_correction", false}, {"enabled", true}, {"kind", "cluster"}, {"n_groups", 40}}));
    for (std::size_t k = 0; k < 3; ++k) {
      const double want = std::sqrt(rob[ties]["cluster_var"][k][k].get<double>());
      expect_rel(cl_off.doc["robust_se"][k], want, 1e-4, ties + " cluster se");
      expect_rel(cl.doc["robust_se"][k], want * std::sqrt(40.0 / 39.0), 1e-4, ties + " corrected cluster se");
    }
    // Only the robust keys depend on the labels.
    EXPECT_EQ(cl.doc["coef"], d["coef"]);
    EXPECT_EQ(cl.doc["baseline_cumhaz"], d["baseline_cumhaz"]);
  }

  // Baseline of the Efron fit against basehaz(centered = FALSE), at the times
  // where it steps.
  const auto efron = run_json({"survival", "cox-ph-fit", "-i", plain});
  const json& bt = efron.doc["baseline_times"];
  const json& bh = efron.doc["baseline_cumhaz"];
  std::size_t k = 0;
  for (std::size_t i = 0; i < cox["basehaz_time"].size() && k < bt.size(); ++i) {
    if (cox["basehaz_time"][i].get<double>() != bt[k].get<double>()) continue;
    expect_rel(bh[k], cox["basehaz_hazard"][i], 2e-5, "basehaz at " + std::to_string(bt[k].get<double>()));
    ++k;
  }
  EXPECT_EQ(k, bt.size());
}

TEST(SurvivalReference, IntervalFitsMatchSurvreg) {
  const json r = load_reference("survival_r.json")["interval"];
  CommandScratch dir;
  const auto in =
      dir.write_json("ic.json", {{"time_lower", r["lower"]}, {"time_upper", r["upper"]}, {"censor_type", r["kind"]}});
  const auto w = run_json({"survival", "interval-weibull-fit", "-i", in});
  ASSERT_EQ(w.run.exit_code, 0) << w.run.err;
  EXPECT_EQ(w.doc["model"], "interval_censored_weibull");
  EXPECT_NEAR(w.doc["params"]["log_k"].get<double>(), -std::log(r["weibull_scale"][0].get<double>()), 1e-5);
  EXPECT_NEAR(w.doc["params"]["log_lambda"].get<double>(), r["weibull_intercept"][0].get<double>(), 1e-5);
  EXPECT_NEAR(w.doc["nll"].get<double>(), -r["weibull_loglik"][0].get<double>(), 1e-7);
  const auto l = run_json({"survival", "interval-lognormal-fit", "-i", in});
  ASSERT_EQ(l.run.exit_code, 0) << l.run.err;
  EXPECT_NEAR(l.doc["params"]["mu"].get<double>(), r["lognormal_intercept"][0].get<double>(), 1e-5);
  EXPECT_NEAR(l.doc["params"]["log_sigma"].get<double>(), std::log(r["lognormal_scale"][0].get<double>()), 1e-5);
  EXPECT_NEAR(l.doc["nll"].get<double>(), -r["lognormal_loglik"][0].get<double>(), 1e-7);
  const auto e = run_json({"survival", "interval-exponential-fit", "-i", in});
  ASSERT_EQ(e.run.exit_code, 0) << e.run.err;
  EXPECT_NEAR(e.doc["params"]["log_rate"].get<double>(), -r["exponential_intercept"][0].get<double>(), 1e-5);
  EXPECT_NEAR(e.doc["nll"].get<double>(), -r["exponential_loglik"][0].get<double>(), 1e-7);
  EXPECT_EQ(e.doc["model"], "interval_censored_exponential");
  // The array form reads like the object form.
  const auto arr = dir.write_json("arr.json", json::array({r["lower"], r["upper"], r["kind"]}));
  EXPECT_EQ(run_tarvelin({"survival", "interval-exponential-fit", "-i", arr}).out, e.run.out);
}

TEST(SurvivalCommands, KaplanMeierByHandAndDocumentRules) {
  CommandScratch dir;
  // A key the document does not have is refused (groups would ask for a
  // split the estimate does not make); the array form reads as the object.
  const auto extra = dir.write("x.json", R"({"times":[1,2,2,3],"groups":[1],"events":[true,true,false,true]})");
  const auto refused = run_tarvelin({"survival", "km", "-i", extra});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(refused.err,
            qx::cli::testing::document_error("survival input", extra,
                                             "unknown key `groups` (expected one of `times`, `events`) at line 1 "
                                             "column 27"));
  EXPECT_EQ(refused.out, "");
  const auto obj = dir.write("a.json", R"({"times":[1,2,2,3],"events":[true,true,false,true]})");
  const auto arr = dir.write("b.json", R"([[1,2,2,3],[true,true,false,true]])");
  const auto a = run_tarvelin({"survival", "km", "-i", obj});
  ASSERT_EQ(a.exit_code, 0) << a.err;
  EXPECT_EQ(a.err, "");
  EXPECT_EQ(run_tarvelin({"survival", "km", "-i", arr}).out, a.out);
  ASSERT_TRUE(a.out.ends_with("}\n") && !a.out.ends_with("\n\n"));
  const json d = json::parse(a.out);
  EXPECT_EQ(d["median"], 2.0);
  EXPECT_EQ(d["n_events"], 3);
  EXPECT_EQ(d["steps"][0]["variance"], 3.0 / 64);
  EXPECT_EQ(d["steps"][1]["n_censored"], 1);
  EXPECT_EQ(d["steps"][2]["ci_upper"], 0.0);
  const auto none = dir.write("c.json", R"({"times":[1,2],"events":[false,false]})");
  const json empty = json::parse(run_tarvelin({"survival", "km", "-i", none}).out);
  EXPECT_TRUE(empty["steps"].empty());
  EXPECT_TRUE(empty["median"].is_null());
}

TEST(SurvivalCommands, FailuresNameTheFaultAndWriteNothing) {
  CommandScratch dir;
  const std::string out = dir / "out.json";
  struct Case {
    std::vector<std::string> words;
    const char* doc;
    // The whole standard error, or its start when it ends in "..." (the
    // reader's refusals, which come under the context naming the file).
    const char* err;
  } cases[] = {
      {{"km", "--conf-level", "1"},
       R"({"times":[1],"events":[true]})",
       "Error: Validation error: conf_level must be in (0, 1)\n"},
      {{"km", "--conf-level", "0"},
       R"({"times":[],"events":[]})",
       "Error: Validation error: times must be non-empty\n"},
      {{"km"},
       R"({"times":[1,2,3],"events":[true,false]})",
       "Error: Validation error: times/events length mismatch: 3 vs 2\n"},
      {{"km"},
       R"({"times":[1,2],"events":[1,0]})",
       "Error: invalid type: integer `1`, expected a boolean at line 1 column ..."},
      {{"km"}, R"({"times":[1],"events":[true]} x)", "Error: trailing characters at line 1 column ..."},
      {{"log-rank-test"},
       R"({"times":[1,2],"events":[true,true],"groups":[4,4]})",
       "Error: Validation error: log-rank test requires at least 2 groups\n"},
      {{"log-rank-test"},
       R"({"times":[1,2,3,4],"events":[true,true,true,true],"groups":[0,1,1]})",
       "Error: Validation error: groups length (3) != times length (4)\n"},
      {{"log-rank-test"},
       R"({"times":[1],"events":[true],"groups":[1.5]})",
       "Error: invalid type: floating point `1.5`, expected i64 at line 1 column ..."},
      {{"cox-ph-fit"}, R"({"times":[],"events":[],"x":[]})", "Error: times must be non-empty\n"},
      {{"cox-ph-fit"},
       R"({"times":[1,-1e-300],"events":[true,true],"x":[[1],[2]]})",
       "Error: times must be finite and >= 0\n"},
      {{"cox-ph-fit"},
       R"({"times":[1,2],"events":[true,true],"x":[[1]]})",
       "Error: x must have n rows: expected 2, got 1\n"},
      {{"cox-ph-fit"},
       R"({"times":[1,2],"events":[true,true],"x":[[],[]]})",
       "Error: x must have at least 1 feature column\n"},
      {{"cox-ph-fit"},
       R"({"times":[1,2,3],"events":[true,true,true],"x":[[1,2],[2,3],[3,4,5]]})",
       "Error: x must be rectangular: row 2 has len 3, expected 2\n"},
      {{"cox-ph-fit"}, R"({"times":[1,2],"events":[false,false],"x":[[1],[2]]})", "Error: need at least one event\n"},
      {{"cox-ph-fit", "--no-robust"},
       R"({"times":[1,2],"events":[true,true],"x":[[1],[2]],"groups":[1]})",
       "Error: groups must have length n\n"},
      {{"cox-ph-fit"},
       R"({"times":[1,2,3],"events":[true,false,true],"x":[[1],[2],[0]],"groups":[7,7,7]})",
       "Error: cluster_correction requires at least 2 unique groups\n"},
      {{"cox-ph-fit"}, R"([[1],[true],[[1]],null,5])", "Error: trailing characters at line 1 column ..."},
      {{"cox-ph-fit"}, R"([[1],[true]])", "Error: invalid length 2, expected struct CoxPhInputJson with 4 elements..."},
      {{"interval-weibull-fit"},
       R"({"time_lower":[1,2],"time_upper":[1],"censor_type":["exact","Exact"]})",
       "Error: Validation error: unknown censoring type: 'Exact'\n"},
      {{"interval-lognormal-fit"},
       R"({"time_lower":[1,2],"time_upper":[1,2],"censor_type":["exact","interval"]})",
       "Error: Validation error: interval obs requires 0 <= time_lower < time_upper at index 1\n"},
      // An exact row with two times was fitted at the lower one.
      {{"interval-weibull-fit"},
       R"({"time_lower":[1,2,3],"time_upper":[1,2.5,3],"censor_type":["exact","exact","right"]})",
       "Error: Validation error: exact obs must have time_upper equal to time_lower at index 1, got time_lower 2 "
       "and time_upper 2.5\n"},
      // A censored row's unread side that names a second time was dropped.
      {{"interval-exponential-fit"},
       R"({"time_lower":[1,2,3],"time_upper":[1,2,7],"censor_type":["exact","right","right"]})",
       "Error: Validation error: right-censored obs must not have a time_upper after time_lower at index 2, got "
       "time_lower 3 and time_upper 7 (an event between two times is an \"interval\" row; repeat time_lower for a "
       "right-censored one)\n"},
      {{"interval-lognormal-fit"},
       R"({"time_lower":[1,0.5],"time_upper":[1,4],"censor_type":["exact","left"]})",
       "Error: Validation error: left-censored obs must have time_lower 0 or equal to time_upper at index 1, got "
       "time_lower 0.5 and time_upper 4 (an event between two times is an \"interval\" row)\n"},
      {{"interval-exponential-fit"},
       R"({"time_lower":[1,2],"time_upper":[2,null],"censor_type":["right","right"]})",
       "Error: invalid type: null, expected f64 at line 1 column ..."},
  };
  for (const auto& c : cases) {
    std::vector<std::string> words{"survival"};
    words.insert(words.end(), c.words.begin(), c.words.end());
    const std::string input = dir.write("in.json", c.doc);
    words.insert(words.end(), {"-i", input, "-o", out});
    const auto r = run_tarvelin(words);
    std::string want = c.err;
    if (want.ends_with("..."))
      want = "Error: failed to parse survival input " + input + "\n\nCaused by:\n    " + want.substr(7);
    EXPECT_EQ(r.exit_code, 1) << want;
    if (want.ends_with("...")) {
      EXPECT_TRUE(r.err.starts_with(want.substr(0, want.size() - 3))) << r.err;
    } else {
      EXPECT_EQ(r.err, want);
    }
    EXPECT_FALSE(fs::exists(out)) << want;
  }
  const auto missing = run_tarvelin({"survival", "km", "-i", dir / "absent.json"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.err,
            "Error: cannot read " + (dir / "absent.json") + ": No such file or directory (os error 2)\n");
  const auto l1 = dir.write("l1.json", "{\"times\":[1],\"\xe9\":0}");
  const auto latin1 = run_tarvelin({"survival", "km", "-i", l1});
  EXPECT_EQ(latin1.err, "Error: cannot read " + l1 + ": stream did not contain valid UTF-8\n");
}

TEST(SurvivalCommands, CoxSwitchesAndArrayForm) {
  CommandScratch dir;
  const char* base = R"({"times":[5,3,3,8,1,3,9,4],"events":[true,false,true,true,true,true,false,true],
                        "x":[[0.1,1],[2,-1],[-1,0.3],[0.5,1],[3,2],[0,0],[1,1],[0.2,-2]]})";
  const auto obj = dir.write("o.json", base);
  const auto off = run_json({"survival", "cox-ph-fit", "-i", obj, "--no-robust", "--no-baseline"});
  ASSERT_EQ(off.run.exit_code, 0) << off.run.err;
  for (const char* k : {"robust_cov", "robust_kind", "robust_se", "baseline_cumhaz", "baseline_times"}) {
    EXPECT_TRUE(off.doc[k].is_null()) << k;
  }
  EXPECT_EQ(off.doc["robust_meta"], json({{"enabled", false}}));
  EXPECT_EQ(off.doc["model"], "cox_ph");
  EXPECT_EQ(off.doc["parameter_names"], json({"beta1", "beta2"}));
  EXPECT_EQ(off.doc["p"], 2);
  // Null labels, a missing key and the three-element array are the same document.
  const auto full = run_tarvelin({"survival", "cox-ph-fit", "-i", obj});
  const auto null_groups =
      dir.write("n.json", std::string(base).substr(0, std::string(base).size() - 1) + R"(,"groups":null})");
  const auto arr = dir.write("a.json", R"([[5,3,3,8,1,3,9,4],[true,false,true,true,true,true,false,true],
      [[0.1,1],[2,-1],[-1,0.3],[0.5,1],[3,2],[0,0],[1,1],[0.2,-2]]])");
  EXPECT_EQ(run_tarvelin({"survival", "cox-ph-fit", "-i", null_groups}).out, full.out);
  EXPECT_EQ(run_tarvelin({"survival", "cox-ph-fit", "-i", arr}).out, full.out);
  const json d = json::parse(full.out);
  EXPECT_EQ(d["baseline_times"], json({1.0, 3.0, 4.0, 5.0, 8.0}));
  for (std::size_t k = 1; k < d["baseline_cumhaz"].size(); ++k) {
    EXPECT_GE(d["baseline_cumhaz"][k].get<double>(), d["baseline_cumhaz"][k - 1].get<double>());
  }
  // Two labels double the robust covariance.
  const auto two = dir.write(
      "t.json", std::string(base).substr(0, std::string(base).size() - 1) + R"(,"groups":[1,2,1,2,1,2,1,2]})");
  const auto cl = run_json({"survival", "cox-ph-fit", "-i", two});
  const auto cl_off = run_json({"survival", "cox-ph-fit", "-i", two, "--no-cluster-correction"});
  EXPECT_EQ(cl.doc["robust_meta"]["cluster_correction_factor"], 2.0);
  EXPECT_EQ(cl.doc["robust_cov"][0][0].get<double>(), 2 * cl_off.doc["robust_cov"][0][0].get<double>());
}

TEST(SurvivalCommands, OutputFileImageWarningAndBundle) {
  CommandScratch dir;
  const auto in = dir.write("km.json", R"({"times":[1,2,2,3],"events":[true,true,false,true]})");
  const std::string png = dir / "plot.PNG";
  const auto r = run_tarvelin({"survival", "km", "-i", in, "-o", png});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("output path has image extension .png but this command writes JSON"), std::string::npos);
  const std::string written = slurp(png);
  EXPECT_EQ(written + "\n", run_tarvelin({"survival", "km", "-i", in}).out);

  // A bundle directory that is not empty is refused before any work: no result either.
  fs::create_directories(dir.path() / "full");
  dir.write("full/x", "");
  const std::string out = dir / "r.json";
  const auto busy =
      run_tarvelin({"survival", "km", "-i", in, "-o", out, "--bundle", dir / "full", "--conf-level", "0.9"});
  EXPECT_EQ(busy.exit_code, 1);
  EXPECT_EQ(busy.err, "Error: bundle directory must be empty: " + (dir / "full") + "\n");
  EXPECT_FALSE(fs::exists(out));

  const std::string bundle = dir / "bundle";
  ASSERT_EQ(run_tarvelin({"survival", "km", "-i", in, "--conf-level", "0.9", "--bundle", bundle}).exit_code, 0);
  const json meta = json::parse(slurp(bundle + "/meta.json"));
  EXPECT_EQ(meta["command"], "survival_km");
  EXPECT_EQ(meta["args"], json({{"conf_level", 0.9}}));
  EXPECT_EQ(slurp(bundle + "/inputs/input.json"), slurp(in));
  EXPECT_EQ(json::parse(slurp(bundle + "/outputs/result.json"))["conf_level"], 0.9);
  const auto cox_bundle = dir / "cb";
  const auto cox_in = dir.write("c.json", R"({"times":[1,2,3],"events":[true,true,false],"x":[[1],[0],[2]]})");
  ASSERT_EQ(run_tarvelin({"--bundle", cox_bundle, "survival", "cox-ph-fit", "-i", cox_in, "--no-baseline"}).exit_code,
            0);
  EXPECT_EQ(json::parse(slurp(cox_bundle + "/meta.json"))["args"],
            json({{"baseline", false}, {"cluster_correction", true}, {"robust", true}, {"ties", "efron"}}));
}

// A variance that rounding leaves negative has no standard error: null and a
// warning naming the coefficient, never 0.
TEST(SurvivalCommands, NegativeVarianceGivesNullStandardError) {
  std::vector<std::string> lines;
  qx::core::log::set_capture(
      [&](qx::core::log::Level, std::string_view, const std::string& line) { lines.push_back(line); });
  EXPECT_EQ(qx::cli::commands::standard_error_value(0.25, "standard error", "beta1").as_f64(), 0.5);
  EXPECT_TRUE(qx::cli::commands::standard_error_value(-1e-12, "standard error", "beta2").is_null());
  EXPECT_TRUE(qx::cli::commands::standard_error_value(std::nan(""), "robust standard error", "beta3").is_null());
  qx::core::log::set_capture(nullptr);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("no standard error for coefficient 'beta2': variance is -0.000000000001"), std::string::npos)
      << lines[0];
  EXPECT_NE(lines[1].find("'beta3': variance is NaN"), std::string::npos) << lines[1];
}

// The median is the first step time where the curve is at or below 0.5.
// With 1,258 distinct times and no censoring, 629 survivors is exactly 0.5,
// but the running product of the factors (n - d) / n read 0.5000000000000013
// and the median skipped to the next time. The survivors are now counted
// exactly between censorings (exact enumeration: the 629th time), also after
// a censoring (5 subjects, one censored first, then 2 of 4 fail).
TEST(SurvivalCommands, KaplanMeierMedianAtExactlyOneHalf) {
  CommandScratch dir;
  json times = json::array();
  std::vector<double> sorted;
  for (int i = 0; i < 1258; ++i) {
    const double t = 0.05 + 0.0157 * i + 1e-4 * ((i * 7919) % 13);
    times.push_back(t);
    sorted.push_back(t);
  }
  std::sort(sorted.begin(), sorted.end());
  const auto in = dir.write_json("km.json", {{"times", times}, {"events", json(std::vector<bool>(1258, true))}});
  const auto r = run_json({"survival", "km", "-i", in});
  ASSERT_EQ(r.run.exit_code, 0) << r.run.err;
  // The reader parses decimals within an ulp; the next time is 0.0157 away.
  EXPECT_DOUBLE_EQ(r.doc["median"].get<double>(), sorted[628]);
  EXPECT_EQ(r.doc["steps"][628]["survival"].get<double>(), 0.5);

  const auto censored =
      dir.write("c.json", R"({"times":[1,2,3,4,5],"events":[false,true,true,true,true]})");
  const auto c = run_json({"survival", "km", "-i", censored});
  ASSERT_EQ(c.run.exit_code, 0) << c.run.err;
  EXPECT_EQ(c.doc["steps"][1]["survival"].get<double>(), 0.5);
  EXPECT_EQ(c.doc["median"].get<double>(), 3.0);
}

// Fits whose maximum-likelihood estimate does not exist: no failure seen
// (all right-censored), every failure before its time (all left-censored),
// a single exact time for the two-parameter models. They printed the
// parameter at its internal bound (log_rate -29.99999) with converged true;
// survreg gives NA (tools/reference/interval_not_estimable). Now converged
// is false and a warning names the parameter. The one case that has an
// estimate, the exponential rate of a single time, is R's.
TEST(SurvivalReference, IntervalFitsWithoutAnEstimateSayNotConverged) {
  const json ref = load_peer_reference("interval_not_estimable");
  CommandScratch dir;
  const json& t = ref["times"];
  const json right = {{"time_lower", t}, {"time_upper", t}, {"censor_type", json(std::vector<std::string>(6, "right"))}};
  const json left = {{"time_lower", t}, {"time_upper", t}, {"censor_type", json(std::vector<std::string>(6, "left"))}};
  const json single = {{"time_lower", {2.0}}, {"time_upper", {2.0}}, {"censor_type", {"exact"}}};
  struct Case {
    const char* data;
    const json& doc;
    const char* model;
    const char* command;
    std::vector<const char*> named;  // the parameters the warning names
  } cases[] = {
      {"right", right, "exponential", "interval-exponential-fit", {"log_rate"}},
      {"right", right, "weibull", "interval-weibull-fit", {"log_lambda"}},
      {"right", right, "lognormal", "interval-lognormal-fit", {"mu"}},
      {"left", left, "exponential", "interval-exponential-fit", {"log_rate"}},
      {"left", left, "weibull", "interval-weibull-fit", {"log_lambda"}},
      {"left", left, "lognormal", "interval-lognormal-fit", {"mu"}},
      {"single", single, "weibull", "interval-weibull-fit", {"log_k"}},
      {"single", single, "lognormal", "interval-lognormal-fit", {"log_sigma"}},
      {"single", single, "exponential", "interval-exponential-fit", {}},
  };
  for (const auto& c : cases) {
    const std::string at = std::string(c.data) + " " + c.model;
    const auto in = dir.write_json("ic.json", c.doc);
    const auto r = run_json({"survival", c.command, "-i", in});
    ASSERT_EQ(r.run.exit_code, 0) << at << r.run.err;
    const bool r_has_estimate = ref[c.data][c.model]["intercept"][0].is_number();
    EXPECT_EQ(r.doc["converged"].get<bool>(), r_has_estimate) << at;
    EXPECT_EQ(c.named.empty(), r_has_estimate) << at;
    for (const char* name : c.named) {
      EXPECT_NE(r.run.err.find(std::string("parameter '") + name + "' cannot be estimated from the data"),
                std::string::npos)
          << at << r.run.err;
    }
    if (r_has_estimate) {
      EXPECT_EQ(r.run.err, "") << at;
      EXPECT_NEAR(r.doc["params"]["log_rate"].get<double>(), -ref[c.data][c.model]["intercept"][0].get<double>(),
                  1e-6)
          << at;
    }
  }
}

// The same times with two failures, in units 1, 1e3 and 1e6: the log-scale
// parameters shift by log(scale) and the log-likelihood by -(failures)
// log(scale), as survreg's do.
TEST(SurvivalReference, IntervalFitsInEveryTimeUnit) {
  const json ref = load_peer_reference("interval_not_estimable");
  CommandScratch dir;
  const std::vector<std::string> kinds{"exact", "right", "right", "exact", "right", "right"};
  for (const char* scale : {"1e+00", "1e+03", "1e+06"}) {
    const double s = std::stod(scale);
    json t = json::array();
    for (const auto& v : ref["times"]) t.push_back(v.get<double>() * s);
    const auto in = dir.write_json("ic.json", {{"time_lower", t}, {"time_upper", t}, {"censor_type", kinds}});
    const json& want = ref[std::string("mixed_") + scale];
    const auto e = run_json({"survival", "interval-exponential-fit", "-i", in});
    const auto w = run_json({"survival", "interval-weibull-fit", "-i", in});
    const auto l = run_json({"survival", "interval-lognormal-fit", "-i", in});
    for (const auto* run : {&e, &w, &l}) {
      ASSERT_EQ(run->run.exit_code, 0) << scale << run->run.err;
      EXPECT_TRUE(run->doc["converged"].get<bool>()) << scale << run->run.out;
      EXPECT_EQ(run->run.err, "") << scale;
    }
    EXPECT_NEAR(e.doc["params"]["log_rate"].get<double>(), -want["exponential"]["intercept"][0].get<double>(), 1e-5);
    EXPECT_NEAR(e.doc["nll"].get<double>(), -want["exponential"]["loglik"][0].get<double>(), 1e-7);
    EXPECT_NEAR(w.doc["params"]["log_lambda"].get<double>(), want["weibull"]["intercept"][0].get<double>(), 1e-5);
    EXPECT_NEAR(w.doc["params"]["log_k"].get<double>(), -std::log(want["weibull"]["scale"][0].get<double>()), 1e-5);
    EXPECT_NEAR(w.doc["nll"].get<double>(), -want["weibull"]["loglik"][0].get<double>(), 1e-7);
    EXPECT_NEAR(l.doc["params"]["mu"].get<double>(), want["lognormal"]["intercept"][0].get<double>(), 1e-5);
    EXPECT_NEAR(l.doc["params"]["log_sigma"].get<double>(), std::log(want["lognormal"]["scale"][0].get<double>()),
                1e-5);
    EXPECT_NEAR(l.doc["nll"].get<double>(), -want["lognormal"]["loglik"][0].get<double>(), 1e-7);
  }
  // Units far from the data's: survreg's unit-1 fit moved as a change of unit
  // moves it (intercepts by ln s, the log-likelihood by -ln s per exact
  // time), where the model's box of +-30 in log_rate or log_lambda once left
  // such data "not estimable".
  const json& one = ref["mixed_1e+00"];
  for (const double s : {1e-9, 1e14}) {
    const double ln_s = std::log(s);
    json t = json::array();
    for (const auto& v : ref["times"]) t.push_back(v.get<double>() * s);
    const auto in = dir.write_json("ic.json", {{"time_lower", t}, {"time_upper", t}, {"censor_type", kinds}});
    const auto e = run_json({"survival", "interval-exponential-fit", "-i", in});
    const auto w = run_json({"survival", "interval-weibull-fit", "-i", in});
    const auto l = run_json({"survival", "interval-lognormal-fit", "-i", in});
    for (const auto* run : {&e, &w, &l}) {
      ASSERT_EQ(run->run.exit_code, 0) << s << run->run.err;
      EXPECT_TRUE(run->doc["converged"].get<bool>()) << s << run->run.out;
      EXPECT_EQ(run->run.err, "") << s;
    }
    EXPECT_NEAR(e.doc["params"]["log_rate"].get<double>(), -one["exponential"]["intercept"][0].get<double>() - ln_s,
                1e-5);
    EXPECT_NEAR(e.doc["nll"].get<double>(), -one["exponential"]["loglik"][0].get<double>() + 2.0 * ln_s, 1e-7);
    EXPECT_NEAR(w.doc["params"]["log_lambda"].get<double>(), one["weibull"]["intercept"][0].get<double>() + ln_s,
                1e-5);
    EXPECT_NEAR(w.doc["params"]["log_k"].get<double>(), -std::log(one["weibull"]["scale"][0].get<double>()), 1e-5);
    EXPECT_NEAR(w.doc["nll"].get<double>(), -one["weibull"]["loglik"][0].get<double>() + 2.0 * ln_s, 1e-7);
    EXPECT_NEAR(l.doc["params"]["mu"].get<double>(), one["lognormal"]["intercept"][0].get<double>() + ln_s, 1e-5);
    EXPECT_NEAR(l.doc["nll"].get<double>(), -one["lognormal"]["loglik"][0].get<double>() + 2.0 * ln_s, 1e-7);
  }
}

}  // namespace
