// The Tide4 suite summary: suite selection, the verdict and the rules of the
// six suites that have their own.
#include <gtest/gtest.h>

#include "regulatory/tide4_summary.hpp"
#include "fixtures.hpp"

namespace qx::regulatory {
namespace {

using core::json::Value;
using testing::parse;

// Runs summarize_tide4_suites on small master reports given as JSON text and checks the verdict,
// the suites taken over, and the counts, highlights and worst cases that the rules add. The
// helpers narrow the result step by step: suites_of takes the `suites` member, suite one entry of
// it, and metrics_and_cases boils the worst cases down to `metric:case` strings whose order can be
// compared at once. Where a test compares a whole suite, it also shows that no other key was
// added.
Value suites_of(const char* master) { return summarize_tide4_suites(parse(master), "d")["suites"]; }
// Returned by value, because the indexed member belongs to a temporary that is gone once the call
// returns.
Value suite(const char* master, const char* name) { return suites_of(master)[name]; }
std::vector<std::string> metrics_and_cases(const Value& s) {
  std::vector<std::string> out;
  for (const auto& w : s["worst_cases"])
    out.push_back(w["metric"].get<std::string>() + ":" + w["case"].get<std::string>());
  return out;
}

TEST(Tide4Summary, SuiteSelectionAndVerdict) {
  struct Case {
    const char* master;
    const char* overall;
    std::vector<std::string> suites;
  };
  // A root that is no object, or an empty one, passes with no suites. `meta` is left out even with
  // a failing status, as are entries whose status is a number or missing. Only the exact words
  // `fail` and `error` turn the verdict: `skipped`, `Fail` and `failed` leave it at pass. Names
  // come out sorted, so pyhf precedes zeta.
  const Case cases[] = {
      {"[1, 2]", "pass", {}},
      {"{}", "pass", {}},
      {R"({"meta": {"status": "fail"}, "timeseries": {"status": "ok"}, "bad": {"status": 1}, "gone": {}})",
       "pass",
       {"timeseries"}},
      {R"({"a": {"status": "ok"}, "b": {"status": "skipped"}, "c": {"status": "ok"}})", "pass", {"a", "b", "c"}},
      {R"({"a": {"status": "ok"}, "b": {"status": "error"}})", "fail", {"a", "b"}},
      {R"({"a": {"status": "Fail"}, "b": {"status": "failed"}})", "pass", {"a", "b"}},
      {R"({"zeta": {"status": "fail"}, "pyhf": {"status": "ok"}})", "fail", {"pyhf", "zeta"}},
  };
  for (const auto& c : cases) {
    const Value s = summarize_tide4_suites(parse(c.master), "abc");
    EXPECT_EQ(s["overall"], c.overall) << c.master;
    EXPECT_EQ(s["master_report_sha256"], "abc");
    std::vector<std::string> names;
    for (const auto& [k, v] : s["suites"].items()) names.push_back(k);
    EXPECT_EQ(names, c.suites) << c.master;
  }
  // With nothing but a status to go on, nothing but the status is written: no counts and no empty
  // highlights.
  EXPECT_EQ(suite(R"({"timeseries": {"status": "ok"}})", "timeseries"), parse(R"({"status": "ok"})"));
}

TEST(Tide4Summary, PyhfRule) {
  // An empty list of cases is still a report, so the zero count and zero maxima are stated and not
  // left out.
  const Value empty = suite(R"({"pyhf": {"status": "ok", "report": {"cases": []}}})", "pyhf");
  EXPECT_EQ(empty,
            parse(R"({"status": "ok", "n_cases": 0, "worst_delta_nll": 0.0, "worst_delta_expected_full": 0.0,
      "highlights": ["worst |dNLL| = 0.000e0", "worst |d expected(full)| = 0.000e0"]})"));

  // Seven cases: five per list, largest first, ties in report order; a case
  // without parity counts 0.
  const Value s = suite(R"({"pyhf": {"status": "ok", "reason": "partial", "report": {"cases": [
      {"name": "a", "parity": {"max_abs_delta_nll": 1e-9, "nll_allowed": 1e-6, "max_abs_delta_expected_full": 5e-10}},
      {"name": "b", "parity": {"max_abs_delta_nll": 3e-9, "max_abs_delta_expected_full": 1e-10}},
      {"name": "c", "parity": {"max_abs_delta_nll": 3e-9}},
      {"parity": {"max_abs_delta_nll": 2e-9}},
      {"name": "e"},
      {"name": "f", "parity": {"max_abs_delta_nll": 5e-9}},
      {"name": "g", "parity": {"max_abs_delta_nll": 4e-9, "max_abs_delta_expected_full": 9e-10}}]}}})",
                       "pyhf");
  EXPECT_EQ(s["n_cases"], 7);
  EXPECT_FALSE(s.contains("n_ok"));
  EXPECT_EQ(s["worst_delta_nll"], 5e-9);
  EXPECT_EQ(s["highlights"], parse(R"(["worst |dNLL| = 5.000e-9", "worst |d expected(full)| = 9.000e-10",
                                             "reason: partial"])"));
  // For the first metric f has 5e-9, g 4e-9, b and c tie at 3e-9 and the unnamed case has 2e-9, so
  // a with 1e-9 and e with 0 drop out. For the second, g, a and b have values, and the last two
  // places go to the earliest cases counted as 0: c and the unnamed one.
  EXPECT_EQ(
      metrics_and_cases(s),
      (std::vector<std::string>{"max_abs_delta_nll:f", "max_abs_delta_nll:g", "max_abs_delta_nll:b",
                                "max_abs_delta_nll:c", "max_abs_delta_nll:unknown", "max_abs_delta_expected_full:g",
                                "max_abs_delta_expected_full:a", "max_abs_delta_expected_full:b",
                                "max_abs_delta_expected_full:c", "max_abs_delta_expected_full:unknown"}));
  // Index 5 is the head of the second list, since the five entries of the first metric come before
  // it.
  EXPECT_EQ(s["worst_cases"][5]["value"], 9e-10);
  // The top entry is f, which states no allowed value, so there is nothing to note.
  EXPECT_FALSE(s["worst_cases"][0].contains("notes"));
  const Value with_note = suite(R"({"pyhf": {"status": "ok", "report": {"cases": [
      {"name": "a", "parity": {"max_abs_delta_nll": 1e-9, "nll_allowed": 1e-6}}]}}})",
                               "pyhf");
  EXPECT_EQ(with_note["worst_cases"][0]["notes"], "allowed=1.000e-6");
  // Another spelling is an ordinary suite: the fallback and the reason only.
  EXPECT_EQ(suite(R"({"PyHF": {"status": "ok", "report": {"cases": [{"ok": true}, {"ok": false}]}}})", "PyHF"),
            parse(R"({"status": "ok", "n_cases": 2, "n_ok": 1, "highlights": ["cases ok: 1/2"]})"));
}

TEST(Tide4Summary, RootRule) {
  const Value s = suite(R"({"root": {"status": "fail", "report": {
      "meta": {"thresholds": {"dq_atol": 0.01, "mu_hat_atol": 0.001}, "prereqs": {"root": true, "hist2workspace": false, "uproot": false}},
      "summary": {"n_cases": 2, "n_ok": 1},
      "cases": [{"name": "x", "diff": {"max_abs_dq_mu": -0.002, "d_mu_hat": -0.004}},
                {"name": "y", "diff": {"max_abs_dq_mu": 0.003, "d_mu_hat": 0.0001}}]}}})",
                       "root");
  // Both figures are compared by size without sign: 0.003 of y beats -0.002 of x, and -0.004 of x
  // beats 0.0001 of y. Only prerequisites that are false are listed.
  EXPECT_EQ(s["highlights"], parse(R"j(["cases ok: 1/2", "worst max_abs_dq_mu = 3.000e-3 (y)",
      "worst abs d_mu_hat = 4.000e-3 (x)", "missing prereqs: hist2workspace, uproot"])j"));
  EXPECT_EQ(s["worst_cases"][0],
            parse(R"({"case": "y", "metric": "max_abs_dq_mu", "notes": "allowed=1.000e-2", "value": 0.003})"));
  // Index 2 follows the two entries of the first metric. The value is the size alone, so the sign
  // survives only in the notes.
  EXPECT_EQ(
      s["worst_cases"][2],
      parse(
          R"({"case": "x", "metric": "abs_d_mu_hat", "notes": "signed=-4.000e-3 allowed=1.000e-3", "value": 0.004})"));

  // A count written 3.0 is not copied; the fallback counts the cases instead.
  const Value fallback = suite(R"({"root": {"status": "ok", "report": {"summary": {"n_cases": 3.0, "n_ok": 3},
      "meta": {"prereqs": {"root": "false"}}, "cases": [{"ok": true, "diff": {"d_mu_hat": 0.5}}]}}})",
                              "root");
  EXPECT_EQ(fallback["n_cases"], 1);
  // The summary had a proper n_ok of 3, yet 1 is expected: the fallback counts both figures from
  // the cases, which keeps them consistent with each other.
  EXPECT_EQ(fallback["n_ok"], 1);
  EXPECT_FALSE(fallback["worst_cases"][0].contains("notes"));
  // The prerequisite is the string `false` and not the boolean, so it is not reported as missing.
  // The case count stands last here, since the fallback adds it after the highlights of the rule.
  EXPECT_EQ(fallback["highlights"], parse(R"j(["worst abs d_mu_hat = 5.000e-1 (unknown)", "cases ok: 1/1"])j"));
}

TEST(Tide4Summary, SamplerRules) {
  // No diagnostics at all: the highlight prints NaN for each figure, while the worst cases hold
  // null, as JSON has no NaN.
  const Value smoke = suite(R"({"nuts_quality": {"status": "ok"}})", "nuts_quality");
  EXPECT_EQ(smoke["highlights"], parse(R"(["quality status: unknown",
      "smoke diagnostics: div=NaN, treedepth=NaN, r_hat=NaN, ess_bulk=NaN, ess_tail=NaN, ebfmi=NaN"])"));
  ASSERT_EQ(smoke["worst_cases"].size(), 6u);
  for (const auto& w : smoke["worst_cases"]) {
    EXPECT_TRUE(w["value"].is_null());
    EXPECT_EQ(w["case"], "nuts_quality_smoke");
  }
  const Value diag = suite(R"({"nuts_quality": {"status": "ok", "quality_status": "good", "diagnostics": {
      "divergence_rate": 0.0, "max_r_hat": 1.0049, "max_treedepth_rate": 0.25, "min_ess_bulk": 412.66,
      "min_ess_tail": 300, "min_ebfmi": 0.6666666666666666}}})",
                          "nuts_quality");
  // Rates, r_hat and ebfmi are shown with three decimals and the sample sizes with one: 1.0049
  // becomes 1.005, 412.66 becomes 412.7 and the integer 300 becomes 300.0.
  EXPECT_EQ(diag["highlights"][1],
            "smoke diagnostics: div=0.000, treedepth=0.250, r_hat=1.005, ess_bulk=412.7, ess_tail=300.0, ebfmi=0.667");

  const Value report =
      suite(R"({"nuts_quality_report": {"status": "ok", "report": {"cases": [{"ok": true}, {"name": "b"}]}}})",
            "nuts_quality_report");
  EXPECT_EQ(report["n_cases"], 2);
  EXPECT_EQ(report["n_ok"], 1);
  // One entry for each metric, not five. Neither case has a summary, so no case takes the lead and
  // even the one named b is not mentioned.
  EXPECT_EQ(metrics_and_cases(report),
            (std::vector<std::string>{"max_r_hat:unknown", "divergence_rate:unknown", "max_treedepth_rate:unknown",
                                      "min_ebfmi:unknown", "min_ess_bulk:unknown", "min_ess_tail:unknown"}));
  // Without data the largest r_hat stays at its start of 0.0, but the smallest ebfmi has no finite
  // start and is written as null.
  EXPECT_EQ(report["worst_cases"][0]["value"], 0.0);
  EXPECT_TRUE(report["worst_cases"][3]["value"].is_null());
  const Value extremes = suite(R"({"nuts_quality_report": {"status": "ok", "report": {"cases": [
      {"name": "a", "summary": {"max_r_hat": 1.01, "min_ebfmi": 0.5}},
      {"name": "b", "summary": {"max_r_hat": 1.02, "min_ebfmi": 0.5}}]}}})",
                              "nuts_quality_report");
  EXPECT_EQ(extremes["worst_cases"][0]["case"], "b");  // larger
  EXPECT_EQ(extremes["worst_cases"][3]["case"], "a");  // tie keeps the earlier case
  // An empty list adds nothing here, unlike for pyhf above, where it gives zero counts.
  EXPECT_EQ(suite(R"({"nuts_quality_report": {"status": "ok", "report": {"cases": []}}})", "nuts_quality_report"),
            parse(R"({"status": "ok"})"));
}

TEST(Tide4Summary, CaseCountingRules) {
  // Only a boolean true counts as ok, so the string does not. The bare 3 is no object but is still
  // one of the three cases. The list sits directly in the suite, without a report around it.
  EXPECT_EQ(suite(R"({"regression_golden": {"status": "ok", "cases": [{"ok": "true"}, {"ok": true}, 3]}})",
                  "regression_golden"),
            parse(R"({"status": "ok", "n_cases": 3, "n_ok": 1, "highlights": ["cases ok: 1/3"]})"));
  EXPECT_EQ(suite(R"({"regression_golden": {"status": "ok", "cases": []}})", "regression_golden")["highlights"][0],
            "cases ok: 0/0");
  // A rule whose input is missing falls back to the suite's own cases.
  EXPECT_EQ(suite(R"({"pharma_reference": {"status": "ok", "cases": [{"ok": true}]}})", "pharma_reference"),
            parse(R"({"status": "ok", "n_cases": 1, "n_ok": 1, "highlights": ["cases ok: 1/1"]})"));

  std::string cases;
  const char* names[] = {"a", "b", "c", "d", "e", "f", "g"};
  // b and d tie at 0.025 to test the order of equals, and seven values are given so that two fall
  // out of the list of five: g with 0.001 and e with 0.
  const double params[] = {0.01, 0.025, 0.003, 0.025, 0.0, 0.02, 0.001};
  for (int i = 0; i < 7; ++i) {
    // to_string writes six decimals, which is enough for these values. The prediction error is the
    // index itself, so it grows from a to g and ranks the cases the other way round from the
    // report.
    cases += std::string(i ? "," : "") + R"({"name": ")" + names[i] + R"(", "ok": true, "max_abs_param_err": )" +
             std::to_string(params[i]) + R"(, "max_abs_err": )" + std::to_string(i) + "}";
  }
  // The joined text is a temporary that lives to the end of this statement; the Value that is
  // returned does not point into it.
  const Value s = suite((R"({"pharma_reference": {"status": "ok", "report": {"cases": [)" + cases + "]}}}").c_str(),
                       "pharma_reference");
  EXPECT_EQ(s["highlights"], parse(R"j(["cases ok: 7/7", "worst param recovery = 2.500e-2 (b)",
                                             "worst prediction err = 6.000e0 (g)"])j"));
  // The parameter errors come first, b before d because it is earlier in the report, followed by
  // the five largest prediction errors from g with 6 down to c with 2.
  EXPECT_EQ(metrics_and_cases(s),
            (std::vector<std::string>{"max_abs_param_err:b", "max_abs_param_err:d", "max_abs_param_err:f",
                                      "max_abs_param_err:a", "max_abs_param_err:c", "max_abs_err:g", "max_abs_err:f",
                                      "max_abs_err:e", "max_abs_err:d", "max_abs_err:c"}));
}

}  // namespace
}  // namespace qx::regulatory
