// The `churn` commands through the built program: the generated data set and
// its use by every analysis, the risk model against R's coxph, pairwise
// comparisons against statsmodels (survdiff and multipletests), bootstrap
// intervals independent of the number of workers, the artifact directories
// (golden files under golden/churn/ for a 24-customer data set), and the
// failures.
#include <cmath>
#include <filesystem>
#include <map>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../parse_helpers.hpp"
#include "survival_test_support.hpp"
#include "test_paths.hpp"

namespace {

namespace fs = std::filesystem;
namespace args = qx::cli::args;
using json = nlohmann::json;
using qx::cli::testing::as_bools;
using qx::cli::testing::CommandScratch;
using qx::cli::testing::expect_rel;
using qx::cli::testing::load_reference;
using qx::cli::testing::run_json;
using qx::cli::testing::run_on_cpus;
using qx::cli::testing::run_tarvelin;
using qx::cli::testing::slurp;

// Golden files are read from the source tree named by this build-time macro, while everything the
// tests write goes to a scratch directory.
const fs::path kGolden = fs::path(TARVELIN_SOURCE_DIR) / "tests/cli/golden/churn";

// Parses the words inside the test process, without starting the program, and returns the typed
// record of the subcommand. A refused command line carries an exit result in place of the record;
// throwing its text makes the test fail with the parser's own message instead of reading a record
// that does not exist.
template <class T>
T churn_record(std::vector<std::string> words) {
  words.insert(words.begin(), "churn");
  auto p = qx::cli::testing::parse(words);
  if (!p.cli) throw std::runtime_error("parse failed: " + p.exit->text);
  return p.cli->command.as<T>();
}

// The generated data set of the given size, written once per size.
std::string generated(const CommandScratch& dir, std::uint64_t n, std::uint64_t seed = 42) {
  // Size and seed are both part of the file name, so data sets that differ in either one can share
  // a scratch directory without one being taken for the other.
  const std::string path = dir / ("gen_" + std::to_string(n) + "_" + std::to_string(seed) + ".json");
  // The file itself is the cache: a second call with the same directory, size and seed finds it
  // and starts no program.
  if (!fs::exists(path)) {
    const auto r = run_tarvelin(
        {"churn", "generate-data", "--n-customers", std::to_string(n), "--seed", std::to_string(seed), "-o", path});
    // EXPECT and not ASSERT, because gtest's fatal assertions return without a value and cannot be
    // used in a function that returns a string. After a failure the path is still returned, and
    // the caller fails on reading it.
    EXPECT_EQ(r.exit_code, 0) << r.err;
  }
  return path;
}

// Pins the defaults as the parser leaves them in the record, before any analysis sees them. The
// fractional defaults can be compared exactly because both sides come from the same decimal text.
TEST(ChurnGrammar, DefaultsAndChoices) {
  const auto g = churn_record<args::ChurnGenerateData>({"generate-data"});
  EXPECT_EQ(g.n_customers, 2000u);
  EXPECT_EQ(g.n_cohorts, 6u);
  EXPECT_EQ(g.max_time, 24.0);
  EXPECT_EQ(g.treatment_fraction, 0.3);
  EXPECT_EQ(g.seed, 42u);
  const auto b = churn_record<args::ChurnBootstrapHr>({"bootstrap-hr", "-i", "x", "--ci-method", "bca"});
  EXPECT_EQ(b.n_bootstrap, 1000u);
  EXPECT_EQ(b.conf_level, 0.95);
  EXPECT_EQ(b.ci_method, qx::cli::ChurnCiMethod::Bca);
  EXPECT_EQ(b.n_jackknife, 200u);
  const auto c = churn_record<args::ChurnCompare>({"compare", "-i", "x"});
  // The correction is kept as text, while the interval method above is already an enumeration. So
  // a wrong --ci-method is refused by the grammar with exit code 2, and a wrong --correction only
  // later by the command, with exit code 1.
  EXPECT_EQ(c.correction, "benjamini_hochberg");
  EXPECT_EQ(c.alpha, 0.05);
  EXPECT_FALSE(c.out_dir);
  const auto u = churn_record<args::ChurnUpliftSurvival>({"uplift-survival", "-i", "x"});
  EXPECT_EQ(u.horizon, 12.0);
  // Lists of numbers also stay text in the record. Their pieces are converted when the command
  // runs, which is why a bad piece is an exit 1 error in the tests further down.
  EXPECT_EQ(u.eval_horizons, "1,3,6,12");
  EXPECT_EQ(u.trim, 0.01);
  EXPECT_EQ(churn_record<args::ChurnCohortMatrix>({"cohort-matrix", "-i", "x"}).periods, "1,2,3,6,9,12,18,24");
  EXPECT_FALSE(churn_record<args::ChurnDiagnostics>({"diagnostics", "-i", "x"}).covariate_names);
  EXPECT_EQ(churn_record<args::ChurnIngest>({"ingest", "-i", "x", "-m", "m.yaml"}).mapping, "m.yaml");
  EXPECT_EQ(churn_record<args::ChurnUplift>({"uplift", "-i", "x"}).horizon, 12.0);
  // Refusals by the grammar: no subcommand, a choice in the wrong case, a missing required option,
  // a negative count and a word where a number belongs. The first element spells out its type
  // because the element type of the list is deduced from it; the bare braces after it give none.
  for (const std::vector<std::string>& bad : {std::vector<std::string>{"churn"},
                                              {"churn", "bootstrap-hr", "-i", "x", "--ci-method", "BCa"},
                                              {"churn", "ingest", "-i", "x"},
                                              {"churn", "generate-data", "--n-customers", "-1"},
                                              {"churn", "uplift", "-i", "x", "--horizon", "soon"}}) {
    EXPECT_EQ(run_tarvelin(bad).exit_code, 2) << bad.back();
  }
}

TEST(ChurnGenerateData, DefaultDocumentIsDeterministicAndConsistent) {
  CommandScratch dir;
  const auto a = run_tarvelin({"churn", "generate-data"});
  ASSERT_EQ(a.exit_code, 0) << a.err;
  // Compares the whole output of two separate runs as text, so anything that varies between runs,
  // such as a time stamp or an unseeded draw, would fail here.
  EXPECT_EQ(a.out, run_tarvelin({"churn", "generate-data"}).out);
  const json d = json::parse(a.out);
  // The comparison covers the whole object: an option added to the config must be added here too.
  // Key order does not matter, since the JSON library compares objects by content.
  EXPECT_EQ(
      d["config"],
      json({{"max_time", 24.0}, {"n_cohorts", 6}, {"n_customers", 2000}, {"seed", 42}, {"treatment_fraction", 0.3}}));
  EXPECT_EQ(d["n"], 2000);
  EXPECT_EQ(d["covariate_names"], json({"plan_basic", "plan_premium", "usage_score", "support_tickets"}));
  std::size_t events = 0;
  // The document holds the same data twice, as records and as one array per column. The analyses
  // read the columns, so each row is checked against its record to show that the two forms agree.
  for (std::size_t i = 0; i < 2000; ++i) {
    const json& r = d["records"][i];
    // Fatal, so that a shifted numbering stops at the first row instead of reporting thousands of
    // follow-on failures.
    ASSERT_EQ(r["customer_id"], i);
    EXPECT_EQ(d["times"][i], r["time"]);
    EXPECT_EQ(d["events"][i], r["event"]);
    EXPECT_EQ(d["groups"][i], r["plan"]);
    EXPECT_EQ(d["treated"][i], r["treated"]);
    // The plan is coded as two indicator columns with plan 0 as the reference. Plan 0 gives 0, 0;
    // plan 1 gives 1, 0; plan 2 gives 0, 1. A third indicator would always be determined by the
    // other two, and a Cox model could not estimate it.
    EXPECT_EQ(d["covariates"][i], json({r["plan"] == 1 ? 1.0 : 0.0, r["plan"] == 2 ? 1.0 : 0.0, r["usage_score"],
                                        r["support_tickets"].get<double>()}));
    EXPECT_LT(r["cohort"].get<int>(), 6);
    EXPECT_LE(r["time"].get<double>(), 24.0);
    // Customers leave observation only at the end of the study, so a record without an event must
    // sit exactly at max_time, here 24. An event time may be anything up to that limit.
    if (!r["event"].get<bool>()) {
      EXPECT_EQ(r["time"], 24.0);
    }
    events += r["event"].get<bool>();
  }
  EXPECT_EQ(d["n_events"], events);

  // With no end of study nobody is censored, so all 50 customers have an event. JSON has no
  // infinity, hence the null for max_time. A treatment fraction of 1 is the closed upper end of
  // the allowed range and treats every customer.
  const json inf = json::parse(
      run_tarvelin({"churn", "generate-data", "--n-customers", "50", "--max-time", "inf", "--treatment-fraction", "1"})
          .out);
  EXPECT_TRUE(inf["config"]["max_time"].is_null());
  EXPECT_EQ(inf["n_events"], 50);
  for (const auto& t : inf["treated"]) EXPECT_EQ(t, 1);
  // A seed that was accepted but not used would pass the determinism check above; a different seed
  // must also change the times.
  EXPECT_NE(json::parse(run_tarvelin({"churn", "generate-data", "--seed", "7"}).out)["times"], d["times"]);

  // The data are generated: the bundle records no input and copies none.
  const std::string bundle = dir / "bundle";
  ASSERT_EQ(run_tarvelin({"churn", "generate-data", "--n-customers", "10", "--bundle", bundle}).exit_code, 0);
  const json meta = json::parse(slurp(bundle + "/meta.json"));
  EXPECT_EQ(meta["command"], "churn_generate_data");
  // The bundle records only these two options, not the five of the config in the document.
  // Equality is exact, so recording another one means changing this line.
  EXPECT_EQ(meta["args"], json({{"n_customers", 10}, {"seed", 42}}));
  EXPECT_TRUE(meta["input"].is_null());
  EXPECT_FALSE(fs::exists(bundle + "/inputs/input.json"));
  EXPECT_EQ(json::parse(slurp(bundle + "/manifest.json"))["files"].size(), 2u);

  // Option values outside their range, with the complete error text expected for each. NaN is in
  // the list because it fails every ordered comparison: a check written as max_time <= 0 would let
  // it through.
  struct Bad {
    std::vector<std::string> words;
    const char* err;
  } bad[] = {{{"--n-customers", "0"}, "Error: Validation error: n_customers must be > 0\n"},
             {{"--n-cohorts", "0"}, "Error: Validation error: n_cohorts must be > 0\n"},
             {{"--max-time", "nan"}, "Error: Validation error: max_time must be > 0\n"},
             {{"--treatment-fraction", "1.5"}, "Error: Validation error: treatment_fraction must be in [0, 1]\n"}};
  for (const auto& b : bad) {
    // The output path comes first and the faulty option after it. The file must not exist
    // afterwards, which shows that the options are refused before any output is opened.
    std::vector<std::string> words{"churn", "generate-data", "-o", dir / "never.json"};
    words.insert(words.end(), b.words.begin(), b.words.end());
    const auto r = run_tarvelin(words);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, b.err);
    EXPECT_FALSE(fs::exists(dir / "never.json"));
  }
}

// Runs each analysis on one shared document and pins the top-level keys of its result. The JSON
// library iterates an object in sorted key order, so the lists above must be alphabetical whatever
// order the program prints. A new key goes in its sorted place, not at the end.
TEST(ChurnCommands, EveryAnalysisReadsTheGeneratedDocument) {
  CommandScratch dir;
  const std::string in = generated(dir, 400);
  struct Case {
    std::vector<std::string> words;
    std::vector<std::string> keys;
  } cases[] = {
      {{"retention"}, {"by_group", "log_rank", "overall"}},
      {{"risk-model"}, {"coefficients", "conf_level", "converged", "n", "n_events", "nll"}},
      {{"uplift"},
       {"ate", "ci_lower", "ci_upper", "gamma_critical", "horizon", "n_censored_before_horizon", "n_control",
        "n_treated", "outcome_method", "overlap", "se"}},
      {{"cohort-matrix"}, {"cohorts", "overall", "period_boundaries"}},
      {{"compare"},
       {"alpha", "correction_method", "n", "n_events", "overall_chi_squared", "overall_df", "overall_p_value",
        "pairwise", "segments"}},
      {{"uplift-survival"},
       {"arms", "delta_rmst", "horizon", "ipw_applied", "overlap", "rmst_control", "rmst_treated", "survival_diffs"}},
      {{"diagnostics"},
       {"censoring_by_segment", "covariate_balance", "n", "n_events", "overall_censoring_frac", "propensity_overlap",
        "trust_gate_passed", "warnings"}},
      {{"bootstrap-hr", "--n-bootstrap", "20"},
       {"acceleration_method", "ci_method_requested", "coefficients", "conf_level", "elapsed_s", "n_bootstrap",
        "n_converged", "n_jackknife_attempted", "n_jackknife_requested"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> words{"churn"};
    words.insert(words.end(), c.words.begin(), c.words.end());
    words.insert(words.end(), {"-i", in});
    const auto r = run_json(words);
    // Fatal, because after a failed run there is no result whose keys could be compared.
    ASSERT_EQ(r.run.exit_code, 0) << c.words[0] << ": " << r.run.err;
    std::vector<std::string> keys;
    for (const auto& [k, v] : r.doc.items()) keys.push_back(k);
    EXPECT_EQ(keys, c.keys) << c.words[0];
  }
  const json risk = run_json({"churn", "risk-model", "-i", in}).doc;
  ASSERT_EQ(risk["coefficients"].size(), 4u);
  // Coefficients keep the order of the covariate columns, so the last of the four is
  // support_tickets.
  EXPECT_EQ(risk["coefficients"][3]["name"], "support_tickets");
  for (const auto& co : risk["coefficients"]) {
    EXPECT_LE(co["hr_ci_lower"].get<double>(), co["hazard_ratio"].get<double>());
    EXPECT_LE(co["hazard_ratio"].get<double>(), co["hr_ci_upper"].get<double>());
  }
}

// churn risk-model is the Efron Cox fit: the R data set of 600 subjects,
// fitted by coxph (fixture survival_r.json), with the names given.
TEST(ChurnCommands, RiskModelMatchesCoxph) {
  const json cox = load_reference("survival_r.json")["cox"];
  json rows = json::array();
  // The fixture stores one array per covariate, while the command is given one row per subject, so
  // the three arrays are transposed here.
  for (std::size_t i = 0; i < cox["times"].size(); ++i) rows.push_back({cox["x1"][i], cox["x2"][i], cox["x3"][i]});
  CommandScratch dir;
  const auto in = dir.write_json("risk.json", {{"times", cox["times"]},
                                               {"events", as_bools(cox["events"])},
                                               {"covariates", rows},
                                               {"covariate_names", {"x1", "x2", "x3"}}});
  const auto r = run_json({"churn", "risk-model", "-i", in, "--conf-level", "0.9"});
  ASSERT_EQ(r.run.exit_code, 0) << r.run.err;
  EXPECT_EQ(r.doc["conf_level"], 0.9);
  EXPECT_EQ(r.doc["converged"], true);
  for (std::size_t k = 0; k < 3; ++k) {
    const json& c = r.doc["coefficients"][k];
    const double beta = cox["efron_coef"][k];
    const double se = std::sqrt(cox["efron_var"][k][k].get<double>());
    // The tolerance is a thousandth of the standard error, not of the coefficient: with a standard
    // error of 0.1 the two fits may differ by 0.0001. A relative tolerance would become impossibly
    // strict for a coefficient close to zero.
    EXPECT_NEAR(c["coefficient"].get<double>(), beta, 1e-3 * se) << k;
    expect_rel(c["se"], se, 1e-3, "se");
    // The multiplier is the 0.95 quantile of the normal distribution, since a two-sided 90%
    // interval leaves 5% in each tail. The bound is formed on the log scale and then
    // exponentiated. With the default level of 0.95 this line would fail, so it also shows that
    // --conf-level reaches the fit.
    expect_rel(c["hr_ci_upper"], std::exp(beta + 1.6448536269514722 * se), 1e-4, "upper");
  }
}

// The report has one coefficient per name: names that do not match the
// covariate columns one for one are refused by both commands before any
// fit, as are stated counts that disagree with the arrays.
TEST(ChurnCommands, RiskModelNamesAndCountsMustMatchTheColumns) {
  CommandScratch dir;
  const json base = {{"times", {1, 2, 3, 4, 5, 6}},
                     {"events", {true, true, false, true, false, true}},
                     {"covariates", {{1, 0, 2}, {0, 1, 1}, {1, 1, 0}, {0, 0, 3}, {1, 0, 1}, {0, 1, 2}}},
                     {"covariate_names", {"a", "b", "c"}}};
  // Returns a fresh copy of the base document with one key changed, so the cases do not affect
  // each other. A null value removes the key instead of storing null, which is how the case
  // without covariate_names is written.
  const auto edited = [&](const char* key, json value) {
    json d = base;
    if (value.is_null()) {
      d.erase(key);
    } else {
      d[key] = std::move(value);
    }
    return d;
  };
  // Each case breaks one rule of a base with 6 customers, 3 columns and 4 events. For example, an
  // n_events of 3 contradicts the four true entries. The text is a part of the message that is
  // searched for, not the whole error output.
  struct Case {
    json doc;
    std::string err;
  } cases[] = {
      {edited("covariate_names", {"a", "b"}),
       "covariate_names has 2 entries but the covariates have 3 columns; give one name per column, in column order"},
      {edited("covariate_names", {"a", "b", "c", "d"}),
       "covariate_names has 4 entries but the covariates have 3 columns; give one name per column, in column order"},
      {edited("covariate_names", nullptr),
       "covariate_names has 4 entries but the covariates have 3 columns; give one name per column, in column order "
       "(without covariate_names the 4 names of `churn generate-data` are taken)"},
      {edited("covariate_names", {"a", "b", "a"}),
       "covariate_names names columns 0 and 2 both 'a'; each column needs a name of its own"},
      {edited("n", 7), "`n` is 7, but `times` has 6 entries; the counts and the arrays must agree"},
      {edited("n_events", 3),
       "`n_events` is 3, but `events` holds 4 true entries; the counts and the arrays must "
       "agree"},
      {edited("covariate_names", {"a", "", "c"}),
       "covariate_names entry 1 is empty; each column needs a name of its own"},
      // A column the analysis does not use is still one entry per customer.
      {edited("groups", {0, 0, 1, 1, 1}),
       "`groups` has 5 entries, but `times` has 6; every column of a churn data set has one entry per customer"},
  };
  for (const auto& c : cases) {
    const auto in = dir.write_json("in.json", c.doc);
    // The same document goes to both commands, which must give the same refusal and leave no
    // output file. A check moved into only one of them would fail here.
    for (const char* command : {"risk-model", "bootstrap-hr"}) {
      const auto r = run_tarvelin({"churn", command, "-i", in, "-o", dir / "out.json"});
      EXPECT_EQ(r.exit_code, 1) << command << ": " << c.err;
      EXPECT_NE(r.err.find(c.err), std::string::npos) << command << ": " << r.err;
      EXPECT_FALSE(fs::exists(dir / "out.json")) << command;
    }
  }
  // Counts that agree pass, here and in the other analyses of the data set.
  json counted = base;
  counted["n"] = 6;
  counted["n_events"] = 4;
  counted["groups"] = {0, 0, 0, 1, 1, 1};
  const auto ok = dir.write_json("ok.json", counted);
  EXPECT_EQ(run_tarvelin({"churn", "risk-model", "-i", ok}).exit_code, 0);
  // Retention uses no covariates, so its refusal shows that the count check belongs to the reading
  // of the data set and not to the Cox commands.
  counted["n"] = 5;
  const auto off = dir.write_json("off.json", counted);
  const auto retention = run_tarvelin({"churn", "retention", "-i", off});
  EXPECT_EQ(retention.exit_code, 1);
  EXPECT_NE(retention.err.find("`n` is 5, but `times` has 6 entries"), std::string::npos) << retention.err;
}

// A covariate that is a linear combination of the others (x3 = 2 x1 - x2,
// tests/survival/reference/cox_collinear_r.json from
// tools/cox_collinear_reference.R) is dropped as R's coxph drops it: x3 is
// null throughout, x1 and x2 are coxph's Efron fit without it. The
// bootstrap leaves x3's interval empty and still bounds the others.
TEST(ChurnCommands, RiskModelDropsAnAliasedCovariateAsCoxphDoes) {
  const json ref = load_reference("cox_collinear_r.json");
  json rows = json::array();
  for (std::size_t i = 0; i < ref["times"].size(); ++i) rows.push_back({ref["x1"][i], ref["x2"][i], ref["x3"][i]});
  CommandScratch dir;
  const auto in = dir.write_json("collinear.json", {{"times", ref["times"]},
                                                    {"events", as_bools(ref["events"])},
                                                    {"covariates", rows},
                                                    {"covariate_names", {"x1", "x2", "x3"}}});
  const auto r = run_json({"churn", "risk-model", "-i", in});
  ASSERT_EQ(r.run.exit_code, 0) << r.run.err;
  // Dropping a column is not an error: the command still exits with 0, and this line on standard
  // error is how the user is told why the values are null.
  EXPECT_NE(r.run.err.find("coefficient 'x3' cannot be estimated from the data"), std::string::npos) << r.run.err;
  // Any one of the three columns could be written in terms of the other two. The test pins that
  // the last one is given up, so the order of the columns in the document matters.
  const json& x3 = r.doc["coefficients"][2];
  // All five values must be null. A zero coefficient with a hazard ratio of 1 would read as an
  // estimate of no effect, not as the lack of an estimate.
  for (const char* key : {"coefficient", "hazard_ratio", "se", "hr_ci_lower", "hr_ci_upper"}) {
    EXPECT_TRUE(x3[key].is_null()) << key << ": " << x3;
  }
  const json& want = ref["efron"];
  for (std::size_t k : {0u, 1u}) {
    const json& c = r.doc["coefficients"][k];
    const double se = want["se"][k].get<double>();
    EXPECT_NEAR(c["coefficient"].get<double>(), want["coef"][k].get<double>(), 1e-3 * se) << k;
    expect_rel(c["se"], se, 1e-3, "se");
  }
  // nll is the whole negative log partial likelihood, R's -loglik.
  EXPECT_NEAR(-r.doc["nll"].get<double>(), want["loglik"][0].get<double>(), 1e-6);

  // The seed is fixed, so the 50 resamples, and with them the strict comparisons below, come out
  // the same on each run.
  const auto b = run_json({"churn", "bootstrap-hr", "-i", in, "--n-bootstrap", "50", "--seed", "3"});
  ASSERT_EQ(b.run.exit_code, 0) << b.run.err;
  const json& bx3 = b.doc["coefficients"][2];
  EXPECT_TRUE(bx3["hr_point"].is_null() && bx3["hr_ci_lower"].is_null() && bx3["hr_ci_upper"].is_null()) << bx3;
  for (std::size_t k : {0u, 1u}) {
    const json& c = b.doc["coefficients"][k];
    // Strict on both sides, so an interval that has collapsed to a point fails. This would catch
    // resamples in which the two remaining coefficients never moved.
    EXPECT_LT(c["hr_ci_lower"].get<double>(), c["hr_point"].get<double>()) << k;
    EXPECT_GT(c["hr_ci_upper"].get<double>(), c["hr_point"].get<double>()) << k;
  }
}

// A covariate that separates the data (every customer of group 1 churns
// before any of group 0) has no finite
// coefficient, as cox-ph-fit says and R's coxph warns: the fit is not
// converged and a warning names that covariate alone; the bootstrap's
// point fit says the same.
TEST(ChurnCommands, RiskModelSaysWhenACoefficientMayBeInfinite) {
  CommandScratch dir;
  // Group 1 has the events at times 1 to 4, while all of group 0 is still at risk. At each of
  // these the partial likelihood rises as the coefficient of grp grows, so it has no maximum. The
  // values of z are mixed over the times and do not separate the data.
  const auto in = dir.write_json(
      "sep.json", {{"times", {1, 2, 3, 4, 5, 6, 7, 8}},
                   {"events", {true, true, true, true, true, false, true, false}},
                   {"covariates", {{1, 0.3}, {1, 0.1}, {1, 0.7}, {1, 0.2}, {0, 0.5}, {0, 0.9}, {0, 0.4}, {0, 0.6}}},
                   {"covariate_names", {"grp", "z"}}});
  const auto r = run_json({"churn", "risk-model", "-i", in});
  ASSERT_EQ(r.run.exit_code, 0) << r.run.err;
  EXPECT_EQ(r.doc["converged"], false);
  EXPECT_NE(r.run.err.find("coefficient 'grp' may be infinite"), std::string::npos) << r.run.err;
  // The absence is checked as well: a warning that named all coefficients as soon as the fit
  // failed to converge would not tell the user which covariate to look at.
  EXPECT_EQ(r.run.err.find("coefficient 'z' may be infinite"), std::string::npos) << r.run.err;
  // Few resamples and no jackknife keep this short, since only the warning from the fit to the
  // full data is of interest.
  const auto b = run_tarvelin({"churn", "bootstrap-hr", "-i", in, "--n-bootstrap", "5", "--n-jackknife", "0"});
  EXPECT_NE(b.err.find("coefficient 'grp' may be infinite"), std::string::npos) << b.err;
}

// Five segments, ten pairs: p-values of statsmodels' survdiff and both
// corrections of multipletests (fixture statsmodels.json, churn_compare).
TEST(ChurnCommands, CompareMatchesStatsmodels) {
  const json ref = load_reference("statsmodels.json")["churn_compare"];
  CommandScratch dir;
  const auto in =
      dir.write_json("cmp.json", {{"times", ref["times"]}, {"events", ref["events"]}, {"groups", ref["groups"]}});
  // Maps a pair of groups to its position in the fixture. The command sorts its pairs by adjusted
  // p-value, so positions cannot be matched directly. The lookup by at() throws for a pair that is
  // not in the fixture, which includes a known pair with its two groups swapped.
  std::map<std::pair<std::int64_t, std::int64_t>, std::size_t> index;
  for (std::size_t k = 0; k < ref["pairs"].size(); ++k) {
    index[{ref["pairs"][k]["group_a"], ref["pairs"][k]["group_b"]}] = k;
  }
  // The name fdr is an accepted short form of Benjamini-Hochberg and is checked against the
  // fixture's fdr_bh values.
  for (const char* method : {"bonferroni", "fdr", "none"}) {
    const auto r = run_json({"churn", "compare", "-i", in, "--correction", method});
    ASSERT_EQ(r.run.exit_code, 0) << r.run.err;
    const json& pairs = r.doc["pairwise"];
    ASSERT_EQ(pairs.size(), 10u);
    double last = 0.0;
    for (const json& p : pairs) {
      const std::size_t k = index.at({p["group_a"], p["group_b"]});
      const json& want = ref["pairs"][k];
      expect_rel(p["chi_squared"], want["chi_squared"], 1e-9, "chi_squared");
      expect_rel(p["p_value"], want["p_value"], 1e-9, "p_value");
      // The method is a C string, so it is wrapped in std::string before the comparison; == on the
      // bare pointers would compare addresses.
      const double adjusted = std::string(method) == "none"         ? want["p_value"].get<double>()
                              : std::string(method) == "bonferroni" ? ref["bonferroni"][k].get<double>()
                                                                    : ref["fdr_bh"][k].get<double>();
      expect_rel(p["p_adjusted"], adjusted, 1e-9, method);
      // The significance flag follows the adjusted p-value, not the raw one, and is strict at the
      // default alpha of 0.05.
      EXPECT_EQ(p["significant"], p["p_adjusted"].get<double>() < 0.05);
      EXPECT_GE(p["p_adjusted"].get<double>(), last);  // sorted by adjusted p
      last = p["p_adjusted"];
    }
  }
}

TEST(ChurnCommands, BootstrapIsTheSameOnOneAndFourWorkers) {
  CommandScratch dir;
  const std::string in = generated(dir, 300);
  for (const char* method : {"percentile", "bca"}) {
    // The jackknife count is passed for both methods, although only bca makes use of it; the last
    // check in the loop depends on that.
    const std::vector<std::string> words{"churn", "bootstrap-hr",  "-i", in, "--n-bootstrap", "60", "--ci-method",
                                         method,  "--n-jackknife", "30"};
    auto one = run_on_cpus(1, words);
    auto four = run_on_cpus(4, words);
    ASSERT_EQ(one.exit_code, 0) << one.err;
    ASSERT_EQ(four.exit_code, 0) << four.err;
    json a = json::parse(one.out);
    json b = json::parse(four.out);
    // The elapsed time is the one field that may differ between two runs. Everything else must be
    // exactly equal, not merely close, so neither the random draws nor the order of summation may
    // depend on which worker takes a resample.
    a.erase("elapsed_s");
    b.erase("elapsed_s");
    EXPECT_EQ(a, b) << method;
    // For percentile intervals the document reports 0 requested, even though 30 was given on the
    // command line.
    EXPECT_EQ(a["n_jackknife_requested"], std::string(method) == "bca" ? 30 : 0);
  }
  const std::string bundle = dir / "b";
  // Zero jackknife samples are accepted together with bca, and the bundle records the 0 as given
  // instead of putting the default of 200 in its place.
  ASSERT_EQ(run_tarvelin({"churn", "bootstrap-hr", "-i", in, "--n-bootstrap", "5", "--n-jackknife", "0", "--ci-method",
                          "bca", "--bundle", bundle})
                .exit_code,
            0);
  EXPECT_EQ(json::parse(slurp(bundle + "/meta.json"))["args"],
            json({{"ci_method", "bca"}, {"conf_level", 0.95}, {"n_bootstrap", 5}, {"n_jackknife", 0}, {"seed", 42}}));
  // A single resample has no spread to form an interval from, so 2 is the smallest number
  // accepted.
  const auto one_resample = run_tarvelin({"churn", "bootstrap-hr", "-i", in, "--n-bootstrap", "1"});
  EXPECT_EQ(one_resample.err, "Error: Validation error: n_bootstrap must be >= 2 for CI estimation, got 1\n");
}

// Same structure, keys, texts, booleans and integers; floating-point numbers
// within a relative 1e-6.
void expect_json_near(const json& got, const json& want, const std::string& where) {
  // The expected value decides which rule applies. Where it is a float, the result may also be an
  // integer, such as 1 for 1.0. Where it is an integer, a float in the result fails the type check
  // below.
  if (want.is_number_float() && got.is_number()) {
    // For an expected 0.5 the allowance is about 5e-7. The small absolute term is there for an
    // expected 0, where the relative part vanishes and any rounding would fail.
    EXPECT_NEAR(got.get<double>(), want.get<double>(), 1e-6 * std::abs(want.get<double>()) + 1e-12) << where;
    return;
  }
  ASSERT_EQ(got.type(), want.type()) << where;
  if (want.is_object()) {
    // Equal sizes, together with the presence of each expected key, mean that the two key sets are
    // the same; without the size check an extra key in the result would go unnoticed.
    ASSERT_EQ(got.size(), want.size()) << where;
    for (const auto& [k, v] : want.items()) {
      ASSERT_TRUE(got.contains(k)) << where << "." << k;
      // The path grows with each level, so a failure names the exact value. A fatal assertion
      // leaves only the call it is in, so the remaining keys are still compared.
      expect_json_near(got.at(k), v, where + "." + k);
    }
  } else if (want.is_array()) {
    ASSERT_EQ(got.size(), want.size()) << where;
    for (std::size_t i = 0; i < want.size(); ++i)
      expect_json_near(got[i], want[i], where + "[" + std::to_string(i) + "]");
  } else {
    EXPECT_EQ(got, want) << where;
  }
}

// The artifact directories of a 24-customer data set, file by file, with the
// standard error lines and the result on standard output.
TEST(ChurnCommands, ArtifactDirectoriesMatchGoldenFiles) {
  CommandScratch dir;
  const std::string in = (kGolden / "dataset.json").string();
  for (const char* command : {"cohort-matrix", "compare", "uplift-survival", "diagnostics"}) {
    const fs::path golden = kGolden / command;
    // Neither this directory nor its parent exists yet, so the command has to create both levels.
    const std::string out = dir / (std::string(command) + "/nested");
    const auto r = run_tarvelin({"churn", command, "-i", in, "--out-dir", out});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::string err = r.err;
    // The scratch path differs from run to run, so each occurrence is replaced by the placeholder
    // used in the golden text before the two are compared.
    for (auto pos = err.find(out); pos != std::string::npos; pos = err.find(out)) err.replace(pos, out.size(), "<dir>");
    EXPECT_EQ(err, slurp((golden / "stderr.txt").string())) << command;
    std::size_t files = 0;
    for (const auto& entry : fs::directory_iterator(golden)) {
      const std::string name = entry.path().filename().string();
      // The expected standard error lies beside the artifacts but is not one of them, so it is
      // neither looked for in the output directory nor counted.
      if (name == "stderr.txt") continue;
      ++files;
      const std::string got = slurp(out + "/" + name);
      // A JSON artifact is the document printed on standard output without its final newline. The
      // other formats must match their golden file byte for byte.
      if (name.ends_with(".json")) {
        // Propensity scores come from an iterative fit: its numbers are
        // compared to 1e-6, everything else exactly.
        EXPECT_EQ(got + "\n", r.out) << command;
        expect_json_near(json::parse(got), json::parse(slurp(entry.path().string())), command + ("/" + name));
      } else {
        EXPECT_EQ(got, slurp(entry.path().string())) << command << "/" << name;
      }
    }
    // The loop above visits only the golden files, so an additional artifact would go unseen.
    // Comparing the counts catches it; a new artifact needs a golden file of its own.
    EXPECT_EQ(static_cast<std::size_t>(std::distance(fs::directory_iterator(out), fs::directory_iterator())), files);
  }
  // A second run into the same directory replaces the files and leaves others.
  const std::string out = dir / "again";
  fs::create_directories(out);
  dir.write("again/keep.txt", "x");
  ASSERT_EQ(run_tarvelin({"churn", "cohort-matrix", "-i", in, "--out-dir", out}).exit_code, 0);
  ASSERT_EQ(run_tarvelin({"churn", "cohort-matrix", "-i", in, "--out-dir", out}).exit_code, 0);
  EXPECT_EQ(slurp(out + "/keep.txt"), "x");
}

TEST(ChurnCommands, OptionTextsAndEdgeCases) {
  CommandScratch dir;
  const std::string in = (kGolden / "dataset.json").string();
  // Boundaries in the given order, NaN kept; trimmed pieces.
  const json m = run_json({"churn", "cohort-matrix", "-i", in, "--periods", " 12, 6 ,nan"}).doc;
  EXPECT_EQ(m["period_boundaries"], json({12.0, 6.0, nullptr}));
  // A period runs from the boundary before it to its own. Here that is (12, 6], which can hold no
  // time, so there are no events, while the number at risk is still counted at 12.
  const json& second = m["overall"]["periods"][1];
  EXPECT_EQ(second["n_events"], 0);
  EXPECT_EQ(second["n_at_risk"], 7);  // times above 12
  const json& at_nan = m["overall"]["periods"][2];
  EXPECT_EQ(at_nan["n_at_risk"], 14);  // times above 6; no time lies in (6, NaN]
  EXPECT_EQ(at_nan["n_events"], 0);
  EXPECT_EQ(at_nan["n_censored"], 0);

  // The spelling is normalised: capitals and a hyphen are accepted, and the document reports the
  // canonical name. Spaces are not removed, as the refusal of ' none' below shows.
  const json bh = run_json({"churn", "compare", "-i", in, "--correction", "Benjamini-Hochberg"}).doc;
  EXPECT_EQ(bh["correction_method"], "benjamini_hochberg");
  const auto bonferroni = run_tarvelin({"churn", "compare", "-i", in, "--alpha", "0.1", "--correction", "BONF"});
  EXPECT_EQ(json::parse(bonferroni.out)["alpha"], 0.1);
  EXPECT_NE(bonferroni.err.find("(α=0.1, correction=Bonferroni)"), std::string::npos);

  // Columns of covariates read like rows.
  json doc = json::parse(slurp(in));
  // The transposed form has two arrays with one value per customer, in place of 24 rows of two
  // values.
  json cols = json::array({json::array(), json::array()});
  for (const auto& row : doc["covariates"]) {
    cols[0].push_back(row[0]);
    cols[1].push_back(row[1]);
  }
  const auto rows_out = run_tarvelin({"churn", "uplift-survival", "-i", in});
  doc["covariates"] = cols;
  const auto by_cols = dir.write_json("cols.json", doc);
  // The whole output must be identical, which shows that the shape is settled on reading and has
  // no further influence on the analysis.
  EXPECT_EQ(run_tarvelin({"churn", "uplift-survival", "-i", by_cols}).out, rows_out.out);
  EXPECT_EQ(run_tarvelin({"churn", "diagnostics", "-i", by_cols}).out,
            run_tarvelin({"churn", "diagnostics", "-i", in}).out);
  // Neither shape, or columns of another length: refused (a warning and an
  // unweighted analysis with exit 0 was another analysis than the one asked
  // for), and so are treated values other than 0 and 1 and ragged rows.
  const std::size_t n = doc["times"].size();
  // One row of two values for 24 customers fits neither reading: there are not 24 rows, and the
  // first entry does not hold 24 values.
  doc["covariates"] = json::array({{1.0, 2.0}});
  const auto odd = dir.write_json("odd.json", doc);
  doc["covariates"] = cols;
  // Only the second column is made too long, 25 values against 24. The first still has the right
  // length, so the document is taken as columns and the error can name the offending one.
  doc["covariates"][1].push_back(0.5);
  const auto long_column = dir.write_json("long_column.json", doc);
  // The covariates are restored first, so that the value 2 in the treatment column is the only
  // fault in this document.
  doc["covariates"] = cols;
  doc["treated"][3] = 2;
  const auto three_arms = dir.write_json("three_arms.json", doc);
  // Read again from the file, because the working copy now holds columns and this case needs rows.
  // Row 4 grows to 3 values, while row 0 keeps 2.
  json ragged = json::parse(slurp(in));
  ragged["covariates"][4].push_back(1.0);
  const auto ragged_rows = dir.write_json("ragged.json", ragged);
  const std::string customers = std::to_string(n) + " customers";
  const struct {
    std::string command, input, err;
  } refused[] = {
      {"uplift-survival", odd,
       "Error: covariates has 1 rows of 2 values for " + customers + ": give one row per customer, or one column of " +
           std::to_string(n) + " values per covariate\n"},
      {"diagnostics", odd,
       "Error: covariates has 1 rows of 2 values for " + customers + ": give one row per customer, or one column of " +
           std::to_string(n) + " values per covariate\n"},
      {"diagnostics", long_column,
       "Error: covariates read as columns (the first holds one value per customer, " + customers +
           "): column 1 holds " + std::to_string(n + 1) + " values\n"},
      {"uplift-survival", three_arms, "Error: Validation error: treated must be 0 or 1, got 2 at customer 3\n"},
      {"diagnostics", three_arms, "Error: Validation error: treated must be 0 or 1, got 2 at customer 3\n"},
      {"uplift", ragged_rows,
       "Error: Validation error: covariates must be rectangular: row 4 has 3 values where row 0 has 2\n"},
      {"uplift-survival", ragged_rows,
       "Error: Validation error: covariates must be rectangular: row 4 has 3 values where row 0 has 2\n"},
  };
  for (const auto& c : refused) {
    const auto r = run_tarvelin({"churn", c.command, "-i", c.input, "-o", dir / "refused.json"});
    EXPECT_EQ(r.exit_code, 1) << c.command << " " << c.input;
    EXPECT_EQ(r.err, c.err) << c.command << " " << c.input;
    EXPECT_FALSE(fs::exists(dir / "refused.json"));
  }
  // Names: trimmed pieces, empty ones kept, missing ones defaulted.
  const json named = run_json({"churn", "diagnostics", "-i", in, "--covariate-names", " , tenure,extra"}).doc;
  // The empty first piece keeps its place, so tenure stays with column 1; if it were dropped, the
  // name would move to column 0. The third name has no column in this data set and does no harm.
  // The Cox commands are stricter and refuse both cases in the document's own names.
  EXPECT_EQ(named["covariate_balance"][0]["name"], "");
  EXPECT_EQ(named["covariate_balance"][1]["name"], "tenure");

  // Refused option values with their complete error text. A list piece is quoted as it was typed,
  // with its space, although valid pieces are trimmed before conversion.
  struct Bad {
    std::vector<std::string> words;
    const char* err;
  } bad[] = {
      {{"cohort-matrix", "--periods", "1,,3"},
       "Error: invalid period boundary: ''\n\nCaused by:\n    cannot parse float from empty string\n"},
      {{"cohort-matrix", "--periods", "1, x"},
       "Error: invalid period boundary: ' x'\n\nCaused by:\n    invalid float literal\n"},
      {{"uplift-survival", "--eval-horizons", "3,6,"},
       "Error: invalid eval horizon: ''\n\nCaused by:\n    cannot parse float from empty string\n"},
      {{"uplift-survival", "--horizon", "0"}, "Error: Validation error: horizon must be positive\n"},
      {{"compare", "--correction", " none"},
       "Error: unknown correction method ' none' — expected bonferroni, benjamini_hochberg, or none\n"},
      {{"compare", "--conf-level", "1.5"}, "Error: Validation error: conf_level must be in (0, 1)\n"},
      {{"retention", "--conf-level", "1.5"}, "Error: Validation error: conf_level must be in (0, 1)\n"},
      {{"risk-model", "--conf-level", "1"}, "Error: Validation error: conf_level must be in (0,1), got 1\n"},
  };
  for (const auto& b : bad) {
    std::vector<std::string> words{"churn"};
    words.insert(words.end(), b.words.begin(), b.words.end());
    words.insert(words.end(), {"-i", in, "-o", dir / "never.json", "--out-dir", dir / "never"});
    // These two commands are run without an artifact directory. The option and its value are cut
    // off the end, so they have to remain the last two words added above.
    if (b.words[0] == "retention" || b.words[0] == "risk-model") words.resize(words.size() - 2);
    const auto r = run_tarvelin(words);
    EXPECT_EQ(r.exit_code, 1) << b.err;
    EXPECT_EQ(r.err, b.err);
    EXPECT_FALSE(fs::exists(dir / "never.json"));
    // The options are checked before the artifact directory is created, so a refused run leaves
    // neither a file nor an empty directory.
    EXPECT_FALSE(fs::exists(dir / "never"));
  }
  // Documents refused at two stages. A treated value of 256 does not fit the 8-bit field and is
  // refused by the reader, with a position in the text; a value of 2 fits and is refused later by
  // validation, which names the customer.
  struct BadDoc {
    const char* command;
    const char* doc;
    const char* err;
  } bad_docs[] = {
      {"retention", R"({"times":[1,2],"events":[true,true],"groups":[3,3]})",
       "Error: Validation error: log-rank test requires at least 2 groups\n"},
      {"cohort-matrix", R"({"times":[],"events":[],"groups":[]})",
       "Error: Validation error: times must be non-empty\n"},
      {"compare", R"({"times":[1,2],"events":[true],"groups":[1,2]})",
       "Error: Validation error: all arrays must have the same length\n"},
      {"uplift", R"({"times":[1,2,3],"events":[true,false,true],"treated":[0,1],"covariates":[[1],[2],[3]]})",
       "Error: Validation error: all input arrays must have the same length\n"},
      {"uplift", R"({"times":[1,2],"events":[true,false],"treated":[0,2],"covariates":[[1],[2]]})",
       "Error: Validation error: treated must be 0 or 1, got 2 at customer 1\n"},
      {"diagnostics", R"({"times":[1],"events":[true],"groups":[1],"treated":[256]})",
       "{parse}invalid value: integer `256`, expected u8 at line 1 column ..."},
      {"cohort-matrix", R"([[1],[true]])",
       "{parse}invalid length 2, expected struct CohortMatrixInputJson with 3 elements..."},
      {"risk-model", R"({"times":[1],"events":[true]})", "{parse}missing field `covariates` at line 1 column ..."},
  };
  // "{parse}": a refusal of the reader, under the context that names the file.
  for (const auto& b : bad_docs) {
    const std::string bad = dir.write("bad.json", b.doc);
    const auto r = run_tarvelin({"churn", b.command, "-i", bad});
    std::string want = b.err;
    // The marker is seven characters long, hence the 7. The prefix contains the scratch path, so
    // the full text can only be put together at run time.
    if (want.starts_with("{parse}")) {
      want = "Error: failed to parse churn input " + bad + "\n\nCaused by:\n    " + want.substr(7);
    }
    EXPECT_EQ(r.exit_code, 1) << want;
    if (want.ends_with("...")) {
      EXPECT_TRUE(r.err.starts_with(want.substr(0, want.size() - 3))) << r.err;
    } else {
      EXPECT_EQ(r.err, want);
    }
    // Errors go to standard error alone, so a program that reads the result from a pipe receives
    // nothing instead of part of a document.
    EXPECT_EQ(r.out, "");
  }
}

}  // namespace
