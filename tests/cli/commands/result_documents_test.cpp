// The result documents of the churn, survival, fit, volatility-fit and mass-scan commands and
// the metrics documents of the fit and combination commands, through the built program, against
// golden files: those of golden/documents/ (written by
// tools/make_document_goldens.sh, whose cases these are) and the artifact
// documents of golden/churn/. A document must keep the same keys in the same
// order, the same kind of every value (an integer stays an integer, a real a
// real, an absent or non-finite figure null) and the same texts; reals agree
// to 1e-6 of their size, as some come from iterative fits. Clock readings
// are compared by kind only.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../run_binary.hpp"
#include "../work_dir.hpp"
#include "test_paths.hpp"

namespace {

namespace fs = std::filesystem;
using Doc = nlohmann::ordered_json;
using qx::cli::testing::run_tarvelin;
using qx::cli::testing::slurp;
using qx::cli::testing::WorkDir;

// Runs the built program once per table row and compares the JSON it prints, or the metrics file
// it writes, with a stored document. Both texts are parsed into order-keeping documents and walked
// side by side, so a mismatch is reported with the path of the value concerned. The tests share
// the path constants and the two comparison helpers below. Table rows name goldens relative to the
// golden folder, or by a bare stem for the combination metrics. The combination rows also depend
// on files left by earlier rows, so their order matters.
const fs::path kDocumentGolden = fs::path(TARVELIN_SOURCE_DIR) / "tests/cli/golden";
const std::string kResultDocumentsFixtures = std::string(TARVELIN_SOURCE_DIR) + "/tests/cli/fixtures";
// Built from kDocumentGolden, so it has to stay below it: constants of one source file are
// initialised from top to bottom.
const std::string kChurnData = (kDocumentGolden / "churn/dataset.json").string();

// A key listed here must still be present and in its place, because the key lists are compared
// before the value is skipped. The rule holds at every depth, since the walk tests it for each
// object.
const std::set<std::string> kClockKeys = {"created_unix_ms", "wall_time_s", "elapsed_s"};

// Walks both documents together by recursion, with `where` growing into a path such as
// fit.json.bestfit[0]. A failed ASSERT returns from the current call only, so the siblings of a
// mismatched value are still compared and one run can report several differences.
void expect_same_document(const Doc& got, const Doc& want, const std::string& where) {
  // Compared first for a readable message, such as null against number. It can't tell integers
  // from reals, as the library calls them all "number"; the next check does that.
  ASSERT_EQ(got.type_name(), std::string(want.type_name())) << where;
  // The parser stores 3 as unsigned, -3 as signed and 3.0 as real, so a figure printed as 3 where
  // the golden has 3.0 fails here, before any tolerance applies.
  ASSERT_EQ(got.type(), want.type()) << where;  // unsigned, signed and real numbers apart
  if (want.is_object()) {
    std::vector<std::string> got_keys, want_keys;
    for (const auto& [k, v] : got.items()) got_keys.push_back(k);
    for (const auto& [k, v] : want.items()) want_keys.push_back(k);
    // Vectors rather than sets, so order counts as well as content. Passing this also guarantees
    // that got.at(k) below finds its key.
    ASSERT_EQ(got_keys, want_keys) << where;
    for (const auto& [k, v] : want.items()) {
      if (kClockKeys.contains(k)) continue;
      expect_same_document(got.at(k), v, where + "." + k);
    }
  } else if (want.is_array()) {
    // Must stop on a mismatch: indexing a constant JSON array past its end is undefined, and the
    // loop runs to the golden's size.
    ASSERT_EQ(got.size(), want.size()) << where;
    for (std::size_t i = 0; i < want.size(); ++i) {
      expect_same_document(got[i], want[i], where + "[" + std::to_string(i) + "]");
    }
  } else if (want.is_number_float()) {
    const double a = got.get<double>(), b = want.get<double>();
    // The tolerance scales with the larger magnitude: around 250 it allows about 2.5e-4. The added
    // 1e-12 matters near zero, where the relative part vanishes: 5e-13 against 0 passes, 1e-9
    // against 0 does not.
    EXPECT_LE(std::fabs(a - b), 1e-6 * std::max(std::fabs(a), std::fabs(b)) + 1e-12) << where;
  } else {
    // Strings, booleans, nulls and integers must match exactly; an integer count gets no
    // tolerance.
    EXPECT_EQ(got, want) << where;
  }
}

// Takes the program's text first and the golden's path second. Its assertions end only this
// helper, so a caller's loop goes on to the next row after a mismatch; text that is not JSON makes
// the parser throw, which ends the whole test.
void expect_matches_golden(const std::string& text, const fs::path& golden) {
  ASSERT_TRUE(fs::exists(golden)) << golden;
  expect_same_document(Doc::parse(text), Doc::parse(slurp(golden.string())), golden.filename().string());
}

TEST(ResultDocuments, MatchGoldenFiles) {
  WorkDir dir;
  const std::string km = kResultDocumentsFixtures + "/documents/km.json";
  const std::string interval = kResultDocumentsFixtures + "/documents/interval.json";
  const std::string returns = kResultDocumentsFixtures + "/documents/returns.json";
  // Clusters with the small-sample correction, tied times; a single subject
  // leaves its coefficient without a standard error.
  const std::string cox = kResultDocumentsFixtures + "/documents/cox.json";
  // Also the source of the mass-scan copies and of the fit metrics test, so an edit to this
  // example affects the goldens of all of them.
  const std::string workspace = std::string(TARVELIN_SOURCE_DIR) + "/examples/two_channel_workspace.json";
  const struct {
    const char* golden;
    std::vector<std::string> args;
  } cases[] = {
      {"documents/churn_generate_data.json", {"churn", "generate-data", "--n-customers", "12", "--seed", "3"}},
      {"documents/churn_retention.json", {"churn", "retention", "-i", kChurnData}},
      {"documents/churn_risk_model.json", {"churn", "risk-model", "-i", kChurnData}},
      {"documents/churn_bootstrap_hr.json",
       {"churn", "bootstrap-hr", "-i", kChurnData, "--n-bootstrap", "20", "--ci-method", "bca", "--n-jackknife", "10"}},
      {"documents/churn_uplift.json", {"churn", "uplift", "-i", kChurnData}},
      {"churn/cohort-matrix/cohort_retention_matrix.json", {"churn", "cohort-matrix", "-i", kChurnData}},
      {"churn/compare/segment_comparison.json", {"churn", "compare", "-i", kChurnData}},
      {"churn/uplift-survival/survival_uplift.json", {"churn", "uplift-survival", "-i", kChurnData}},
      {"churn/diagnostics/diagnostics.json", {"churn", "diagnostics", "-i", kChurnData}},
      {"documents/survival_km.json", {"survival", "km", "-i", km}},
      {"documents/survival_km_censored.json",
       {"survival", "km", "-i", kResultDocumentsFixtures + "/documents/km_censored.json"}},
      {"documents/survival_log_rank.json",
       {"survival", "log-rank-test", "-i", kResultDocumentsFixtures + "/documents/log_rank.json"}},
      {"documents/survival_interval_weibull.json", {"survival", "interval-weibull-fit", "-i", interval}},
      {"documents/survival_interval_lognormal.json", {"survival", "interval-lognormal-fit", "-i", interval}},
      {"documents/survival_interval_exponential.json", {"survival", "interval-exponential-fit", "-i", interval}},
      {"documents/timeseries_garch11_fit.json", {"timeseries", "garch11-fit", "--input", returns}},
      {"documents/timeseries_sv_logchi2_fit.json", {"timeseries", "sv-logchi2-fit", "--input", returns}},
      {"documents/survival_cox_efron.json", {"survival", "cox-ph-fit", "-i", cox}},
      {"documents/survival_cox_breslow.json",
       {"survival", "cox-ph-fit", "-i", cox, "--ties", "breslow", "--no-cluster-correction"}},
      {"documents/survival_cox_plain.json", {"survival", "cox-ph-fit", "-i", cox, "--no-robust", "--no-baseline"}},
      {"documents/survival_cox_single.json",
       {"survival", "cox-ph-fit", "-i", kResultDocumentsFixtures + "/documents/cox_single.json"}},
      {"documents/fit.json", {"fit", "--input", workspace}},
      {"documents/fit_regions.json",
       {"fit", "--input", workspace, "--fit-regions", "signal_region", "--validation-regions", "control_region"}},
      {"documents/fit_asimov.json", {"fit", "--input", workspace, "--asimov"}},
  };
  // Two mass points, labelled "a" and by the file name; limits that cannot
  // be computed (a bracket outside the POI's bounds) give the error record.
  fs::create_directory("ms");
  // Both files hold the same workspace, so the two points are told apart by name and label, not by
  // their models.
  for (const char* name : {"ms/m100.json", "ms/m200.json"}) {
    fs::copy_file(fs::path(TARVELIN_SOURCE_DIR) / "examples/two_channel_workspace.json", name);
  }
  const std::vector<std::string> mass_scan = {"mass-scan", "--workspaces-dir", "ms"};
  const struct {
    const char* golden;
    std::vector<std::string> args;
  } mass_scans[] = {
      {"documents/mass_scan.json", {"--scan-start", "0", "--scan-stop", "5", "--labels", "a,m200"}},
      {"documents/mass_scan_failed.json", {"--scan-start", "1e300", "--scan-stop", "inf"}},
  };
  for (const auto& m : mass_scans) {
    SCOPED_TRACE(m.golden);
    // A fresh copy for each row, so that one row's scan flags don't carry over to the next.
    std::vector<std::string> args = mass_scan;
    args.insert(args.end(), m.args.begin(), m.args.end());
    const auto r = run_tarvelin(args);
    // Holds for the failing scan too: limits that can't be computed are reported inside the
    // document, not by the exit status.
    ASSERT_EQ(r.exit_code, 0) << r.err;
    expect_matches_golden(r.out, kDocumentGolden / m.golden);
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.golden);
    const auto r = run_tarvelin(c.args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // The JSON parser ignores trailing white space, so the closing newline has to be checked on
    // the raw text.
    ASSERT_TRUE(r.out.ends_with("}\n"));
    expect_matches_golden(r.out, kDocumentGolden / c.golden);
  }
}

// The metrics document of `fit`: the POI's best-fit value and uncertainty
// beside the fit's figures.
TEST(ResultDocuments, FitMetricsMatchGoldenFile) {
  WorkDir dir;
  const auto r =
      run_tarvelin({"fit", "--input", std::string(TARVELIN_SOURCE_DIR) + "/examples/two_channel_workspace.json",
                    "--json-metrics", "m.json"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // Only the metrics file is compared here; the result printed by the same command has its golden
  // in the test above.
  expect_matches_golden(slurp("m.json"), kDocumentGolden / "documents/metrics_fit.json");
}

// Every metrics map of the combination commands, along one chain of
// documents (each command reads what an earlier one wrote).
TEST(ResultDocuments, CombinationMetricsMatchGoldenFiles) {
  // One working folder serves the whole loop, because the files written by one row are the inputs
  // of later ones.
  WorkDir dir;
  const std::string c = kResultDocumentsFixtures + "/combination/";
  const std::string spec = c + "spec_gvm.json";
  const std::string scenarios = c + "scenarios_a.json";
  // Keep the order of the rows: campaign.json leads to digest.json, brief.json, families.json,
  // matrix.json and portfolio.json, each written by one row and read by the next. Likewise each
  // from_reports row writes the parity file that its summarize row reads.
  const struct {
    const char* golden;
    std::vector<std::string> args;
  } cases[] = {
      {"combine", {"combine-measurements", "-i", spec}},
      {"calibrate", {"combine-measurements-calibrate", "-i", spec, "--n-toys", "8", "--seed", "7"}},
      {"calibrate_study", {"combine-measurements-calibrate-study", "-i", spec, "--n-toys", "8", "--seeds", "7,8"}},
      {"scenario_study",
       {"combine-measurements-scenario-study", "-i", spec, "--scenarios", scenarios, "-o", "study.json"}},
      {"campaign",
       {"combine-measurements-calibration-campaign", "-i", spec, "--scenarios", scenarios, "--n-toys", "8", "--seeds",
        "3,4", "-o", "campaign.json"}},
      {"campaign_summarize",
       {"combine-measurements-calibration-campaign-summarize", "-i", "campaign.json", "-o", "digest.json"}},
      {"brief", {"combine-measurements-calibration-campaign-brief", "-i", "digest.json", "-o", "brief.json"}},
      {"family_report",
       {"combine-measurements-calibration-campaign-family-report", "-i", "brief.json", "-o", "families.json"}},
      {"family_matrix",
       {"combine-measurements-calibration-campaign-family-matrix", "-i", "families.json", "-o", "matrix.json"}},
      {"portfolio",
       {"combine-measurements-calibration-campaign-portfolio", "-i", "matrix.json", "-o", "portfolio.json"}},
      {"portfolio_stability",
       {"combine-measurements-calibration-campaign-portfolio-stability", "-i", "portfolio.json"}},
      {"scenario_parity", {"combine-measurements-solver-parity-scenario-study", "-i", spec, "--scenarios", scenarios}},
      {"scenario_parity_from_reports",
       {"combine-measurements-solver-parity-scenario-study-from-reports", "--lhs", c + "scenario_study_lhs.json",
        "--rhs", c + "scenario_study_rhs.json", "-o", "scenario_parity.json"}},
      {"scenario_parity_summarize",
       {"combine-measurements-solver-parity-scenario-study-summarize", "-i", "scenario_parity.json"}},
      {"campaign_parity",
       {"combine-measurements-solver-parity-calibration-campaign", "-i", spec, "--scenarios", scenarios, "--n-toys",
        "8", "--seeds", "5"}},
      {"campaign_parity_from_reports",
       {"combine-measurements-solver-parity-calibration-campaign-from-reports", "--lhs", c + "campaign_lhs.json",
        "--rhs", c + "campaign_rhs.json", "-o", "campaign_parity.json"}},
      {"campaign_parity_summarize",
       {"combine-measurements-solver-parity-calibration-campaign-summarize", "-i", "campaign_parity.json"}},
  };
  for (const auto& m : cases) {
    SCOPED_TRACE(m.golden);
    std::vector<std::string> args = m.args;
    // Every row writes to the same m.json, so it must be read back before the next command runs.
    args.insert(args.end(), {"--json-metrics", "m.json"});
    const auto r = run_tarvelin(args);
    // Ends the test at the first failed command, as later rows may need the document it was to
    // write.
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // The row's stem gives the file name: "calibrate" is compared with
    // documents/metrics_calibrate.json.
    expect_matches_golden(slurp("m.json"),
                          kDocumentGolden / "documents" / ("metrics_" + std::string(m.golden) + ".json"));
  }
}

}  // namespace
