// The measurement-combination commands through the built program: the whole
// chain from calibrate to portfolio-stability, the two parity paths, the
// same bytes at 1 and 4 threads, and the stored-document commands byte for
// byte against golden/combination/ (inputs: the reports in
// fixtures/combination/, written once by the run commands).
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "combination_test_support.hpp"

namespace {

using namespace qx::cli::testing::combination;

// Two documents alike: the same shape and texts, numbers equal within
// 1e-13 of their size (at least 1e-13 absolutely).
void expect_documents_close(const json& a, const json& b, const std::string& where) {
  // Numbers are handled before the type check because nlohmann::json stores integers and
  // floating-point values as different types: 0 in one report and 0.0 in the other would fail the
  // comparison of types below, although they are equal here.
  if (a.is_number() && b.is_number()) {
    const double x = a.get<double>(), y = b.get<double>();
    // The bound is absolute for values up to 1 and relative above that. For 200 and
    // 200.00000000001 the difference of 1e-11 passes, since the bound is 1e-13 * 200 = 2e-11.
    EXPECT_LE(std::fabs(x - y), 1e-13 * std::max({1.0, std::fabs(x), std::fabs(y)})) << where;
    return;
  }
  // A failed ASSERT returns from this call alone. The calling level goes on with its next member,
  // so one run can list several differences, each with its own path in where.
  ASSERT_EQ(a.type(), b.type()) << where;
  if (a.is_object()) {
    // Equal sizes, together with the check that each key of a is in b, make the two key sets the
    // same. Without the size check an extra key in b would go unnoticed.
    ASSERT_EQ(a.size(), b.size()) << where;
    for (const auto& [key, value] : a.items()) {
      // This has to come before b[key]: b is const, and operator[] on a const json object has
      // undefined behaviour for a missing key.
      ASSERT_TRUE(b.contains(key)) << where << "." << key;
      expect_documents_close(value, b[key], where + "." + key);
    }
  } else if (a.is_array()) {
    // The loop indexes b by positions of a, so the lengths must agree before the first access.
    ASSERT_EQ(a.size(), b.size()) << where;
    for (std::size_t i = 0; i < a.size(); ++i)
      expect_documents_close(a[i], b[i], where + "[" + std::to_string(i) + "]");
  } else {
    // Strings, booleans and nulls have no tolerance and must match exactly.
    EXPECT_EQ(a, b) << where;
  }
}

// ---- the chain, the parity paths and the thread counts

TEST(CombinationChain, WholeChainFromTheCommandLine) {
  // The steps depend on their order, since most of them read a file that an earlier one wrote:
  // campaign, digest, brief, family report, matrix, portfolio, stability. The commands and the
  // checks use the same relative file names, so both must see the same current directory.
  WorkDir dir;
  const std::string spec = fixture("spec_gvm.json");
  // Eight toys keep the run small. The checks below compare documents with each other and look at
  // counts and labels, so none of them needs a statistically precise calibration.
  const std::string toys = "8";
  ok_run({"combine-measurements-calibrate", "-i", spec, "--n-toys", toys, "--seed", "7", "-o", "cal.json",
          "--json-metrics", "cal_m.json"});
  // The same seed is given twice on purpose. If random state leaked from one seed to the next, the
  // second entry would differ from the single calibration with seed 7.
  ok_run({"combine-measurements-calibrate-study", "-i", spec, "--n-toys", toys, "--seeds", "7,7", "-o", "study.json",
          "--json-metrics", "study_m.json"});
  const json cal = read_json("cal.json"), study = read_json("study.json");
  // A study seed repeats the single calibration of that seed.
  ASSERT_EQ(study["per_seed"].size(), 2u);
  for (const auto& run : study["per_seed"]) {
    EXPECT_EQ(run["seed"], 7);
    EXPECT_EQ(run["summary"], cal["summary"]);
  }
  EXPECT_EQ(study["seeds"], json({7, 7}));
  EXPECT_EQ(study["reference"], cal["reference"]);
  // The metrics repeat figures of the report, so the values read from the two files are compared
  // without a tolerance.
  const json cal_m = read_json("cal_m.json")["metrics"];
  EXPECT_EQ(cal_m["n_toys"], 8);
  EXPECT_EQ(cal_m["seed"], 7);
  EXPECT_EQ(cal_m["mean_q"], cal["summary"]["mean_q"]);
  EXPECT_EQ(cal_m["bartlett_improves_mean_q"], cal["summary"]["bartlett_improves_mean_q"]);
  EXPECT_EQ(read_json("study_m.json")["metrics"]["n_seeds"], 2);

  ok_run({"combine-measurements-scenario-study", "-i", spec, "--scenarios", fixture("scenarios_a.json"), "-o",
          "study_a.json", "--json-metrics", "ss_m.json"});
  EXPECT_EQ(read_json("ss_m.json")["metrics"]["scenario_schema_version"],
            "tarvelin_measurement_combination_scenarios_v0");
  EXPECT_EQ(read_json("ss_m.json")["metrics"]["n_scenarios"], 3);
  // Two scenario files give two campaigns and two digests, because the first brief below takes
  // more than one input.
  for (const char* scen : {"scenarios_a", "scenarios_b"}) {
    ok_run({"combine-measurements-calibration-campaign", "-i", spec, "--scenarios",
            fixture(std::string(scen) + ".json"), "--n-toys", toys, "--seeds", "3,4", "-o",
            std::string("campaign_") + scen + ".json"});
    ok_run({"combine-measurements-calibration-campaign-summarize", "-i", std::string("campaign_") + scen + ".json",
            "-o", std::string("digest_") + scen + ".json"});
  }
  // No --label is given here, so the labels come from the file names without their extension:
  // digest_scenarios_a.json becomes digest_scenarios_a. The output names chosen in the loop above
  // are therefore part of what is checked further down.
  ok_run({"combine-measurements-calibration-campaign-brief", "-i", "digest_scenarios_a.json", "-i",
          "digest_scenarios_b.json", "-o", "brief_1.json"});
  ok_run({"combine-measurements-calibration-campaign-brief", "-i", "digest_scenarios_b.json", "--label", "only-b", "-o",
          "brief_2.json"});
  ok_run({"combine-measurements-calibration-campaign-family-report", "-i", "brief_1.json", "-i", "brief_2.json", "-o",
          "families.json"});
  ok_run({"combine-measurements-calibration-campaign-family-matrix", "-i", "families.json", "-o", "matrix.json"});
  // The copy has the same content under another name, so the portfolio gets two inputs whose
  // default labels differ: matrix and matrix_copy.
  fs::copy_file("matrix.json", "matrix_copy.json");
  ok_run({"combine-measurements-calibration-campaign-portfolio", "-i", "matrix.json", "-i", "matrix_copy.json", "-o",
          "portfolio.json"});
  ok_run({"combine-measurements-calibration-campaign-portfolio-stability", "-i", "portfolio.json", "-o",
          "stability.json", "--json-metrics", "stability_m.json"});

  EXPECT_EQ(read_json("brief_1.json")["aggregate"]["labels"], json({"digest_scenarios_a", "digest_scenarios_b"}));
  EXPECT_EQ(read_json("families.json")["aggregate"]["family_labels"], json({"brief_1", "brief_2"}));
  EXPECT_EQ(read_json("portfolio.json")["aggregate"]["portfolio_labels"], json({"matrix", "matrix_copy"}));
  const json stability = read_json("stability.json");
  EXPECT_EQ(stability["schema_version"],
            "tarvelin_measurement_combination_calibration_campaign_portfolio_stability_v0");
  // The stability command was given one portfolio, hence one run, both in the report and in its
  // metrics.
  EXPECT_EQ(stability["aggregate"]["n_runs"], 1);
  EXPECT_EQ(read_json("stability_m.json")["metrics"]["n_runs"], 1);
  for (const char* name :
       {"cal.json", "study.json", "study_a.json", "campaign_scenarios_a.json", "digest_scenarios_a.json",
        "brief_1.json", "families.json", "matrix.json", "portfolio.json", "stability.json"}) {
    EXPECT_TRUE(text_keys_sorted(slurp(name))) << name;
  }
}

// The run commands write the same bytes with one worker and with four.
TEST(CombinationChain, RunCommandsRepeatAcrossThreadCounts) {
  WorkDir dir;
  const std::string spec = fixture("spec_gvm.json");
  const std::string scenarios = fixture("scenarios_a.json");
  // The stream is a temporary that is destroyed at the end of this statement. That flushes and
  // closes top.json before the first command opens it.
  std::ofstream("top.json") << [] {
    const json c = reference()["gvm"][10];  // 15 measurements, 20 sources
    return spec_document(c["values"].get<std::vector<double>>(), c["stat_covariance"], c["systematics"]).dump();
  }();
  // None of these has -o or --json-metrics. The reports go to standard output, where they can be
  // compared directly, and the metrics, which record the thread count and a wall time, stay out of
  // the comparison.
  const std::vector<std::vector<std::string>> commands = {
      {"combine-measurements", "-i", "top.json", "--solver", "numerical-paper"},
      {"combine-measurements-calibrate", "-i", spec, "--n-toys", "16"},
      {"combine-measurements-calibrate-study", "-i", spec, "--n-toys", "8", "--seeds", "1,2,3"},
      {"combine-measurements-scenario-study", "-i", spec, "--scenarios", scenarios},
      {"combine-measurements-calibration-campaign", "-i", spec, "--scenarios", scenarios, "--n-toys", "8", "--seeds",
       "3,4"},
      {"combine-measurements-solver-parity-scenario-study", "-i", spec, "--scenarios", scenarios},
      {"combine-measurements-solver-parity-calibration-campaign", "-i", spec, "--scenarios", scenarios, "--n-toys", "8",
       "--seeds", "5"},
  };
  for (const auto& command : commands) {
    std::vector<std::string> one = command, four = command;
    one.insert(one.end(), {"--threads", "1"});
    four.insert(four.end(), {"--threads", "4"});
    const std::string a = ok_run(one).out, b = ok_run(four).out;
    // Two empty outputs would be equal, so the comparison below means something only if there is
    // text.
    EXPECT_FALSE(a.empty());
    EXPECT_EQ(a, b) << command.front();
  }
}

// The in-process parity runners and the comparison of the written reports
// give the same report; numbers may differ in their last bit only, as the
// reports pass through the JSON number reader.
TEST(CombinationChain, ParityRunEqualsParityFromWrittenReports) {
  WorkDir dir;
  const std::string spec = fixture("spec_gvm.json");
  const std::string scenarios = fixture("scenarios_a.json");
  // The solver name becomes part of the file name, for example s_numerical-paper.json, and the
  // --lhs and --rhs options below rely on exactly these names.
  for (const char* solver : {"numerical-paper", "analytic-perturbative"}) {
    ok_run({"combine-measurements-scenario-study", "-i", spec, "--scenarios", scenarios, "--solver", solver, "-o",
            std::string("s_") + solver + ".json"});
    ok_run({"combine-measurements-calibration-campaign", "-i", spec, "--scenarios", scenarios, "--solver", solver,
            "--n-toys", "8", "--seeds", "5,6", "-o", std::string("c_") + solver + ".json"});
  }
  ok_run({"combine-measurements-solver-parity-scenario-study", "-i", spec, "--scenarios", scenarios, "-o", "run_s.json",
          "--json-metrics", "run_s_m.json"});
  ok_run({"combine-measurements-solver-parity-scenario-study-from-reports", "--lhs", "s_numerical-paper.json", "--rhs",
          "s_analytic-perturbative.json", "-o", "rep_s.json", "--json-metrics", "rep_s_m.json"});
  expect_documents_close(read_json("run_s.json"), read_json("rep_s.json"), "scenario parity");
  // Toys and seeds must be the same as for the two stored campaigns above (8 and 5,6), or the two
  // parity reports would describe different calibrations.
  ok_run({"combine-measurements-solver-parity-calibration-campaign", "-i", spec, "--scenarios", scenarios, "--n-toys",
          "8", "--seeds", "5,6", "-o", "run_c.json", "--json-metrics", "run_c_m.json"});
  ok_run({"combine-measurements-solver-parity-calibration-campaign-from-reports", "--lhs", "c_numerical-paper.json",
          "--rhs", "c_analytic-perturbative.json", "-o", "rep_c.json", "--json-metrics", "rep_c_m.json"});
  expect_documents_close(read_json("run_c.json"), read_json("rep_c.json"), "campaign parity");

  // The reports of the two paths agree, but their metrics do not have the same fields: the path
  // from written reports leaves out max_q_star_abs_diff and ci_level.
  const json run_s = read_json("run_s_m.json"), rep_s = read_json("rep_s_m.json");
  EXPECT_EQ(run_s["metrics"]["lhs_solver"], "numerical-paper");
  EXPECT_EQ(run_s["metrics"]["rhs_solver"], "analytic-perturbative");
  EXPECT_TRUE(run_s["metrics"].contains("max_q_star_abs_diff"));
  EXPECT_FALSE(rep_s["metrics"].contains("max_q_star_abs_diff"));
  EXPECT_FALSE(rep_s["metrics"].contains("ci_level"));
  EXPECT_EQ(rep_s["threads"], 1);
  EXPECT_EQ(rep_s["parity"], true);
  EXPECT_EQ(read_json("rep_c_m.json")["metrics"]["n_seeds"], 2);
  EXPECT_EQ(read_json("run_c_m.json")["metrics"]["n_toys"], 8);

  // Labels only name the two sides.
  const RunResult labelled =
      ok_run({"combine-measurements-solver-parity-scenario-study-from-reports", "--lhs", "s_numerical-paper.json",
              "--rhs", "s_numerical-paper.json", "--lhs-solver", "auto", "--rhs-solver", "numerical"});
  // The labels need not match the solver that produced the file: both sides are the
  // numerical-paper report, named auto and numerical. As a report is compared with itself, the
  // largest difference is exactly 0.0.
  EXPECT_EQ(json::parse(labelled.out)["lhs_solver"], "auto");
  EXPECT_EQ(json::parse(labelled.out)["aggregate"]["max_mu_abs_diff"], 0.0);
}

// The stored-document commands on the committed reports, byte for byte.
TEST(CombinationChain, StoredDocumentsAgainstGoldenFiles) {
  WorkDir dir;
  // The order of the steps matters. Each writes its JSON under the golden name into the working
  // directory, and later steps read it from there: digest_a.json and digest_b.json feed
  // brief.json, which feeds family_report.json.
  const struct {
    std::vector<std::string> args;
    const char* golden;  // also the output file name
  } steps[] = {
      {{"combine-measurements-calibration-campaign-summarize", "-i", fixture("campaign_lhs.json")}, "digest_a.json"},
      {{"combine-measurements-calibration-campaign-summarize", "-i", fixture("campaign_b.json")}, "digest_b.json"},
      {{"combine-measurements-calibration-campaign-brief", "-i", "digest_a.json", "-i", "digest_b.json"}, "brief.json"},
      {{"combine-measurements-calibration-campaign-brief", "-i", "digest_b.json", "--label", "b-alone"},
       "brief_b.json"},
      {{"combine-measurements-calibration-campaign-family-report", "-i", "brief.json", "-i", "brief_b.json"},
       "family_report.json"},
      {{"combine-measurements-calibration-campaign-family-matrix", "-i", "family_report.json"}, "family_matrix.json"},
      {{"combine-measurements-calibration-campaign-portfolio", "-i", "family_matrix.json", "-i", "family_matrix.json",
        "--label", "night", "--label", "day"},
       "portfolio.json"},
      {{"combine-measurements-calibration-campaign-portfolio-stability", "-i", "portfolio.json", "-i",
        "portfolio.json"},
       "portfolio_stability.json"},
      {{"combine-measurements-solver-parity-scenario-study-from-reports", "--lhs", fixture("scenario_study_lhs.json"),
        "--rhs", fixture("scenario_study_rhs.json")},
       "scenario_parity.json"},
      {{"combine-measurements-solver-parity-calibration-campaign-from-reports", "--lhs", fixture("campaign_lhs.json"),
        "--rhs", fixture("campaign_rhs.json")},
       "campaign_parity.json"},
      {{"combine-measurements-solver-parity-scenario-study-summarize", "-i", "scenario_parity.json"},
       "scenario_parity_digest.json"},
      {{"combine-measurements-solver-parity-calibration-campaign-summarize", "-i", "campaign_parity.json"},
       "campaign_parity_digest.json"},
  };
  for (const auto& step : steps) {
    std::vector<std::string> as_json = step.args;
    as_json.insert(as_json.end(), {"-o", step.golden});
    ok_run(as_json);
    const std::string text = slurp(step.golden);
    EXPECT_TRUE(text_keys_sorted(text)) << step.golden;
    expect_golden(step.golden, text);
    // The Markdown rendering, exactly as the renderer gives it.
    std::vector<std::string> as_markdown = step.args;
    // Without -o the Markdown goes to standard output, so this second run leaves the JSON file in
    // place for the steps that follow.
    as_markdown.insert(as_markdown.end(), {"--format", "markdown"});
    // The Markdown golden file shares the stem of the JSON one: digest_a.json gives digest_a.md.
    const std::string md_name = fs::path(step.golden).replace_extension(".md").string();
    expect_golden(md_name, ok_run(as_markdown).out);
  }
}

}  // namespace
