// Acceptance-rule evaluation against the two evidence documents.
#include <gtest/gtest.h>

#include "regulatory/acceptance_rule.hpp"
#include "fixtures.hpp"

namespace qx::regulatory {
namespace {

using core::json::Value;
using testing::parse;

// Runs each rule against two small documents and compares the whole result. A rule whose path
// resolves ends as met or not_met; one whose syntax, root or path fails ends as not_evaluable.
TEST(AcceptanceRule, EveryOutcome) {
  // The odd members serve particular rows. n, flag and nothing hold a number, a boolean and a
  // null, and none of them equals the same word written in a rule. The empty keys are reached
  // through an empty path segment: a..b becomes /a//b.
  const Value vr = parse(R"({"tide4_summary": {"overall": "pass"}, "n": 1, "flag": true, "nothing": null,
                              "": {"x": "empty key"}, "a": {"": {"b": "deep"}}})");
  const Value pharma = parse(R"({"status": "qualified", "runs": [{"result": "ok"}]})");
  struct Case {
    const char* rule;
    const char* status;
    const char* notes;
    // Empty when the rule yields no value. A JSON null that was found is Value(nullptr) instead,
    // so the two cases stay distinct.
    std::optional<Value> observed;
  };
  // The right side is taken as bare text, so pass matches where the same word in quotes does not.
  // Spaces around either side are dropped, the root name is case-sensitive, and an array index
  // with a leading zero, 00, finds nothing.
  const Case cases[] = {
      {"validation_report.tide4_summary.overall == pass", "met",
       "evaluated validation_report.json/tide4_summary/overall", Value("pass")},
      {"validation_report.tide4_summary.overall == fail", "not_met",
       "evaluated validation_report.json/tide4_summary/overall", Value("pass")},
      {"validation_report.tide4_summary.overall == \"pass\"", "not_met",
       "evaluated validation_report.json/tide4_summary/overall", Value("pass")},
      {"validation_report.n == 1", "not_met", "evaluated validation_report.json/n", Value(1)},
      {"validation_report.flag == true", "not_met", "evaluated validation_report.json/flag", Value(true)},
      {"validation_report.nothing == null", "not_met", "evaluated validation_report.json/nothing", Value(nullptr)},
      {"  pharma_validation.status ==   qualified  ", "met", "evaluated pharma_validation.json/status",
       Value("qualified")},
      {"pharma_validation.runs.0.result == ok", "met", "evaluated pharma_validation.json/runs/0/result", Value("ok")},
      {"pharma_validation.runs.00.result == ok", "not_evaluable",
       "missing value for pharma_validation root at /runs/00/result", std::nullopt},
      {"validation_report. == x", "not_met", "evaluated validation_report.json/", Value::object({{"x", "empty key"}})},
      {"validation_report.a..b == deep", "met", "evaluated validation_report.json/a//b", Value("deep")},
      {"validation_report.summary = pass", "not_evaluable",
       "unsupported acceptance rule syntax: validation_report.summary = pass", std::nullopt},
      {"validation_report.a == b == c", "not_evaluable",
       "unsupported acceptance rule syntax: validation_report.a == b == c", std::nullopt},
      {"validation_report.a ==== x", "not_evaluable", "unsupported acceptance rule syntax: validation_report.a ==== x",
       std::nullopt},
      {"", "not_evaluable", "unsupported acceptance rule syntax: ", std::nullopt},
      {"Validation_report.a == b", "not_evaluable", "unsupported acceptance rule root: Validation_report.a",
       std::nullopt},
      {" validation_report == b", "not_evaluable", "unsupported acceptance rule root: validation_report", std::nullopt},
      {"report.a == b", "not_evaluable", "unsupported acceptance rule root: report.a", std::nullopt},
  };
  for (const auto& c : cases) {
    const MarCriterionResult r = evaluate_acceptance_rule(c.rule, vr, pharma);
    EXPECT_EQ(r.status, c.status) << c.rule;
    EXPECT_EQ(r.notes, std::string(c.notes)) << c.rule;
    EXPECT_EQ(r.observed_value, c.observed) << c.rule;
    // The function receives no criterion id, so the result carries an empty one for its caller to
    // fill.
    EXPECT_EQ(r.criterion_id, "") << c.rule;
  }
  // "===" splits after the first two signs: the expected text is "= x".
  const Value eq = parse(R"({"a": "= x"})");
  EXPECT_EQ(evaluate_acceptance_rule("validation_report.a === x", eq, pharma).status, "met");
}

}  // namespace
}  // namespace qx::regulatory
