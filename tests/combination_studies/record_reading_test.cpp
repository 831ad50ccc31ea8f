// The readers of the measurement-combination records: shapes, field
// classes, value kinds and the exact messages with their positions. The
// expected texts are those the record rules give; positions follow the
// reader's convention (bytes consumed where reading stopped), which the
// syntax-fault test checks against the json-errors reference.
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "combination_studies/records/describe.hpp"
#include "combination_studies/records/field_writers.hpp"
#include "core/json/document.hpp"
#include "fixtures.hpp"
#include "test_paths.hpp"

namespace qx::combination_studies {
namespace {

namespace comb = combination;
using Reader = std::function<std::string(std::string_view)>;
using testing::compact;

// Folds both outcomes into one string, "ok" or the error's text with its position, so that good
// and bad reads can stand in the same table of expectations.
template <class T>
std::string read_error(std::string_view text) {
  auto r = core::json::from_json_text<T>(text);
  return r ? std::string("ok") : r.error().payload_text();
}

// Hides the record type behind one function signature; this lets a single table mix readers of
// different records.
template <class T>
Reader reader() {
  return [](std::string_view text) { return read_error<T>(text); };
}

// "{message} at line 1 column {n}" with n the length of `stop`, the part of
// the one-line input read when the reader stopped.
std::string at(const std::string& message, std::string_view input, std::string_view stop) {
  // Checks the test data itself. A mistyped `stop` would otherwise give a plausible but wrong
  // column. A `stop` longer than the input is caught too, since substr cuts at the end and the
  // comparison then fails.
  EXPECT_EQ(input.substr(0, stop.size()), stop) << "stop must be a prefix of the input";
  // The column is a count of bytes consumed, not the index of the next one: stopping after `{}`
  // gives column 2, and an empty `stop` gives column 0.
  return message + " at line 1 column " + std::to_string(stop.size());
}

// One reading attempt. `what` only labels a failure; `stop` is ignored when the message is "ok"
// and is left empty there.
struct Case {
  const char* what;
  Reader read;
  std::string input;
  std::string message;  // without the position; "ok" for a good read
  std::string stop;     // the input up to the error position
};

// Builds the full expected text for each row and compares it exactly. A failing row does not stop
// the rows after it.
void run(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    const std::string expected = c.message == "ok" ? "ok" : at(c.message, c.input, c.stop);
    EXPECT_EQ(c.read(c.input), expected) << c.what;
  }
}

// A complete, valid record. Other tests cut it open: without its first brace it continues an
// object already begun, and without its last brace it can take one more key.
const std::string kOptimizer = R"({"method":"m","n_iter":1,"n_fev":1,"n_gev":0,"message":"done"})";
const std::string kValidity = R"({"threshold":1.0,"systematic_names":[],"condition_values":[],"within_threshold":[]})";
// Holds just the four required members. The optional ones are left out altogether, which has to
// read the same as giving them as null.
const std::string kBartlettMinimal =
    R"({"supported":false,"method":"lawley_order_eps2","supported_systematics":[],"sigma2_unbiased_estimates":[]})";
// An object left open, ending in a comma, so that members can be appended directly. It also serves
// as the common beginning of the `stop` texts below.
const std::string kResearchHead =
    R"({"input_schema_version":"v","n_measurements":2,"n_systematics":1,"requested_error_on_error":true,)"
    R"("supports_error_on_error":true,)";
// The list lengths disagree with the head's counts on purpose: five deltas stand beside two
// measurements. Like the head, it ends in a comma.
const std::string kResearchLists =
    R"("corr_regularization_deltas":[0.0,0.0,0.0,0.0,0.0],"profiled_variance_scales":[1.0],"theta_l2_norms":[0.5],)";

// Assembles a whole research record: head, `extra`, lists, then the two nested records. Both
// arguments must end in a comma if not empty. Since `extra` directly follows the head, a fault
// inside it stops at kResearchHead plus the part of `extra` already read.
std::string research(const std::string& extra = "", const std::string& lists = kResearchLists) {
  return kResearchHead + extra + lists + R"("perturbative_validity":)" + kValidity + R"(,"bartlett":)" +
         kBartlettMinimal + "}";
}

TEST(CombinationRecordReading, OptimizerAndResearchDiagnostics) {
  using OD = comb::OptimizerDiagnostics;
  using RD = comb::ResearchDiagnostics;
  // Five elements are reported as length 7. The two solvers come next and may be missing from an
  // array, so the reader passes over them and complains at the first required element that is
  // absent, the one after seven.
  const std::string short_research = R"(["v",2,1,true,true])";
  // Here both solvers are given, and the same required element is missing, so the message is the
  // same as for the five-element array.
  const std::string seven_research = R"(["v",2,1,true,true,"auto","numerical-paper"])";
  // Faults surface at different points. A repeated or unknown key is refused as soon as the key is
  // read: the second `method` holds a number, yet the message is about the duplicate. A wrong
  // scalar is refused after the scalar, and a missing member only at the closing brace, the first
  // in declared order being named. Counts must be written as integers, so 3.0 is refused although
  // it is whole. A solver given as null still counts as given, so a second one is a duplicate.
  run({
      {"empty", reader<OD>(), "{}", "missing field `method`", "{}"},
      {"no message", reader<OD>(), R"({"method":"m","n_iter":1,"n_fev":1,"n_gev":0})", "missing field `message`",
       R"({"method":"m","n_iter":1,"n_fev":1,"n_gev":0})"},
      {"duplicate", reader<OD>(), R"({"method":"a","method":5})", "duplicate field `method`",
       R"({"method":"a","method")"},
      {"negative count", reader<OD>(), R"({"method":"m","n_iter":-1})", "invalid value: integer `-1`, expected usize",
       R"({"method":"m","n_iter":-1)"},
      {"fractional count", reader<OD>(), R"({"method":"m","n_iter":3.0})",
       "invalid type: floating point `3.0`, expected usize", R"({"method":"m","n_iter":3.0)"},
      {"string count", reader<OD>(), R"({"method":"m","n_iter":"3"})", R"(invalid type: string "3", expected usize)",
       R"({"method":"m","n_iter":"3")"},
      {"array form", reader<OD>(), R"(["closed_form_blue",1,1,0,"closed form"])", "ok", ""},
      {"short array", reader<OD>(), R"(["closed_form_blue",1,1,0])",
       "invalid length 4, expected struct OptimizerDiagnostics with 5 elements", R"(["closed_form_blue",1,1,0])"},
      {"long array", reader<OD>(), R"(["closed_form_blue",1,1,0,"closed form",6])", "trailing characters",
       R"(["closed_form_blue",1,1,0,"closed form",6)"},
      {"unknown key", reader<OD>(), R"({"x":{"a":[1,{"b":null}]},)" + kOptimizer.substr(1),
       "unknown key `x` (expected one of `method`, `n_iter`, `n_fev`, `n_gev`, `message`)", R"({"x")"},
      {"not a record", reader<OD>(), "null", "invalid type: null, expected struct OptimizerDiagnostics", "null"},
      {"research minimal", reader<RD>(), research(), "ok", ""},
      {"solvers null", reader<RD>(), research(R"("requested_solver":null,"effective_solver":null,)"), "ok", ""},
      {"solver a number", reader<RD>(), research(R"("requested_solver":5,)"),
       "invalid type: integer `5`, expected a string", kResearchHead + R"("requested_solver":5)"},
      {"solver after null", reader<RD>(), research(R"("requested_solver":null,"requested_solver":"auto",)"),
       "duplicate field `requested_solver`", kResearchHead + R"("requested_solver":null,"requested_solver")"},
      {"five elements", reader<RD>(), short_research,
       "invalid length 7, expected struct ResearchDiagnostics with 12 elements", short_research},
      {"seven elements", reader<RD>(), seven_research,
       "invalid length 7, expected struct ResearchDiagnostics with 12 elements", seven_research},
      {"null norm", reader<RD>(), research("", R"("theta_l2_norms":[null],)"), "invalid type: null, expected f64",
       kResearchHead + R"("theta_l2_norms":[null)"},
      {"null list", reader<RD>(), research("", R"("theta_l2_norms":null,)"), "invalid type: null, expected a sequence",
       kResearchHead + R"("theta_l2_norms":null)"},
      {"null validity", reader<RD>(), kResearchHead + kResearchLists + R"("perturbative_validity":null})",
       "invalid type: null, expected struct PerturbativeValidityDiagnostics",
       kResearchHead + kResearchLists + R"("perturbative_validity":null)"},
      {"no bartlett", reader<RD>(), kResearchHead + kResearchLists + R"("perturbative_validity":)" + kValidity + "}",
       "missing field `bartlett`", kResearchHead + kResearchLists + R"("perturbative_validity":)" + kValidity + "}"},
  });
  // One solver is null and the other is left out; both have to come back as empty optionals.
  auto read = core::json::from_json_text<RD>(research(R"("requested_solver":null,)"));
  // Fatal, because the lines below dereference the result.
  ASSERT_TRUE(read);
  EXPECT_FALSE(read->requested_solver);
  EXPECT_FALSE(read->effective_solver);
  EXPECT_EQ(read->corr_regularization_deltas.size(), 5u);  // counts are not compared with the lists
}

TEST(CombinationRecordReading, BartlettAndValidityRecords) {
  using B = comb::BartlettDiagnostics;
  using P = comb::PerturbativeValidityDiagnostics;
  // In the array form members are known by position alone, so every optional one needs its null to
  // keep the later ones in place; the closing `[]` is the list of estimates.
  const std::string array15 =
      R"([false,"lawley_order_eps2",null,[],null,null,null,null,null,null,null,null,null,null,[]])";
  // The same array without its last element. The estimates are required, so the reader runs out at
  // 14 and does not fill in an empty list.
  const std::string array14 =
      R"([false,"lawley_order_eps2",null,[],null,null,null,null,null,null,null,null,null,null])";
  // Null is accepted for an optional number but not for an element of a list of numbers, where the
  // error stops right after that null. The integer 1 passes as a threshold, so the last validity
  // object gets as far as its boolean.
  run({
      {"minimal", reader<B>(), kBartlettMinimal, "ok", ""},
      {"all optional null", reader<B>(),
       R"({"supported":true,"method":"m","unsupported_reason":null,"supported_systematics":["s"],"b_mu_theta":null,)"
       R"("b_tilde_theta":null,"b_mu":null,"b_q":null,"w_mu_scale":null,"q_scale":null,"q_star":null,)"
       R"("p_value_star":null,"sigma_scale":null,"sigma_star":null,"sigma2_unbiased_estimates":[1.5]})",
       "ok", ""},
      {"no estimates", reader<B>(), R"({"supported":false,"method":"m","supported_systematics":[]})",
       "missing field `sigma2_unbiased_estimates`", R"({"supported":false,"method":"m","supported_systematics":[]})"},
      {"array of fifteen", reader<B>(), array15, "ok", ""},
      {"array of fourteen", reader<B>(), array14,
       "invalid length 14, expected struct BartlettDiagnostics with 15 elements", array14},
      {"b_q twice", reader<B>(), R"({"b_q":1,"b_q":1})", "duplicate field `b_q`", R"({"b_q":1,"b_q")"},
      {"null estimate", reader<B>(),
       R"({"supported":false,"method":"m","supported_systematics":[],"sigma2_unbiased_estimates":[null]})",
       "invalid type: null, expected f64",
       R"({"supported":false,"method":"m","supported_systematics":[],"sigma2_unbiased_estimates":[null)"},
      {"flag for list", reader<P>(),
       R"({"threshold":1,"systematic_names":[],"condition_values":[],"within_threshold":true})",
       "invalid type: boolean `true`, expected a sequence",
       R"({"threshold":1,"systematic_names":[],"condition_values":[],"within_threshold":true)"},
      {"three of four", reader<P>(), R"([1.0,[],[]])",
       "invalid length 3, expected struct PerturbativeValidityDiagnostics with 4 elements", R"([1.0,[],[]])"},
  });
  // The fifteen-element array with its nulls is the minimal object.
  const auto from_array = core::json::from_json_text<B>(array15);
  ASSERT_TRUE(from_array);
  // These are the third and the eleventh element of the array, one near each end of the run of
  // optional members, so a shift in position would be likely to show.
  EXPECT_FALSE(from_array->unsupported_reason);
  EXPECT_FALSE(from_array->q_star);
}

TEST(CombinationRecordReading, ScenarioAndCampaignRecords) {
  using C = MeasurementCombinationScenarioComparison;
  using Results = std::vector<MeasurementCombinationScenarioResult>;
  using CS = MeasurementCombinationCalibrationCampaignScenario;
  // Seven of the eight members. The one left out is optional in the object form, so this text
  // reads without error.
  const std::string cmp =
      R"({"mu_shift_from_baseline":0.5,"abs_mu_shift_from_baseline":0.5,"sigma_ratio_to_baseline":1.5,)"
      R"("interval_width_ratio_to_baseline":1.5,"chi2_delta_from_baseline":0.25,)"
      R"("all_perturbative_within_threshold":true,"supported_systematics":["s"]})";
  // Unlike the research record, this one needs all eight places in its array form, the optional
  // sixth included, so five elements are reported as 5 and seven as 7. The object given for a list
  // is refused before its brace is consumed, hence the empty `stop` and column 0. In the
  // four-element scenario the wrong type of the third element is met before the length can matter.
  run({
      {"no condition", reader<C>(), cmp, "ok", ""},
      {"five elements", reader<C>(), "[0.5,0.5,1.5,1.5,0.25]",
       "invalid length 5, expected struct MeasurementCombinationScenarioComparison with 8 elements",
       "[0.5,0.5,1.5,1.5,0.25]"},
      {"seven elements", reader<C>(), "[0.5,0.5,1.5,1.5,0.25,null,true]",
       "invalid length 7, expected struct MeasurementCombinationScenarioComparison with 8 elements",
       "[0.5,0.5,1.5,1.5,0.25,null,true]"},
      {"null ratio", reader<C>(), R"({"sigma_ratio_to_baseline":null})", "invalid type: null, expected f64",
       R"({"sigma_ratio_to_baseline":null)"},
      {"number as name", reader<C>(), R"({"supported_systematics":["a",3]})",
       "invalid type: integer `3`, expected a string", R"({"supported_systematics":["a",3)"},
      {"object as list", reader<Results>(), R"({"a":1})", "invalid type: map, expected a sequence", ""},
      {"empty list", reader<Results>(), "[]", "ok", ""},
      {"null element", reader<Results>(), "[null]",
       "invalid type: null, expected struct MeasurementCombinationScenarioResult", "[null"},
      {"first missing field", reader<CS>(), R"({"name":"s","assignments":[]})", "missing field `fit`",
       R"({"name":"s","assignments":[]})"},
      {"four elements", reader<CS>(), R"(["s",[],1,2])",
       "invalid type: integer `1`, expected struct MeasurementCombinationResult", R"(["s",[],1)"},
  });
}

// The rest of the cases need whole records; they come from the writers.

TEST(CombinationRecordReading, FieldsThatNeedWholeRecords) {
  using CS = MeasurementCombinationCalibrationCampaignScenario;
  using Results = std::vector<MeasurementCombinationScenarioResult>;
  // Writing the nested records by hand would be long and would go stale; serializing a fixture
  // campaign gives texts that the readers have to accept.
  const auto campaign = testing::night_campaign();
  const core::json::Value doc = records::to_value(campaign);
  // A reference into `doc`, which therefore has to stay alive and unchanged while the texts are
  // put together.
  const core::json::Value& s0 = doc["scenarios"][0];
  // Left open after the fit, so that the next line can go on with further members.
  const std::string name = R"({"name":"s","assignments":[],"fit":)" + compact(s0["fit"]);
  // Everything but the calibration is present, so the reader reaches the closing brace before it
  // can report the gap.
  const std::string no_calibration = name + R"(,"comparison":)" + compact(s0["comparison"]) + "}";
  // The second value is of the wrong type as well, but the repeated key is refused before that
  // value is read.
  const std::string fit_twice = R"({"fit":)" + compact(s0["fit"]) + R"(,"fit":1})";
  // Elements in declared order: name, assignments, fit, calibration. The comparison, which would
  // be the fifth, is missing, and the message counts the four that were read.
  const std::string four =
      "[" + compact(s0["name"]) + ",[]," + compact(s0["fit"]) + "," + compact(s0["calibration"]) + "]";

  // A scenario result whose list stands under the scenarios document's key.
  MeasurementCombinationScenarioResult scenario;
  scenario.name = "s";
  scenario.result = testing::result(1.0, 0.5, 1.0);
  core::json::Value result_with_old_key = core::json::Value::object();
  // The writer adds its list as a field of an object, so an empty object is needed to receive it.
  records::serialize_scenario_results_field(result_with_old_key, {scenario});
  core::json::Value& r0 = result_with_old_key["scenarios"][0];
  // The value has to be copied to the new key before the next line erases the old one. The key
  // used here is valid in a scenario study's input, where InputDocuments reads it, but not in a
  // result.
  r0["error_on_error"] = r0["assignments"];
  r0.erase("assignments");
  // The reader expects the bare list, so the enclosing object is replaced by it. The list is
  // copied into a new value first, because it lives inside the object being overwritten. After
  // this, `r0` refers to nothing and must not be used.
  result_with_old_key = core::json::Value(result_with_old_key["scenarios"]);
  const std::string old_key = compact(result_with_old_key);
  // The 16 added to the key's offset is the length of `"error_on_error"` with its quotes, which
  // puts the stop just behind the key. The expected message lists `assignments` as the name a
  // result takes.
  run({
      {"missing calibration", reader<CS>(), no_calibration, "missing field `calibration`", no_calibration},
      {"fit twice", reader<CS>(), fit_twice, "duplicate field `fit`", R"({"fit":)" + compact(s0["fit"]) + R"(,"fit")"},
      {"four elements", reader<CS>(), four,
       "invalid length 4, expected struct MeasurementCombinationCalibrationCampaignScenario with 5 elements", four},
      {"error_on_error is not assignments", reader<Results>(), old_key,
       "unknown key `error_on_error` (expected one of `name`, `assignments`, `result`, `comparison`)",
       old_key.substr(0, old_key.find(R"("error_on_error")") + 16)},
  });
}

TEST(CombinationRecordReading, SolverParitySummaries) {
  using S = MeasurementCombinationScenarioSolverParitySummary;
  // Two of the maxima are written as the integers 1 and 0, so this text also shows that number
  // members take integers.
  const std::string full =
      R"({"n_scenarios":2,"max_mu_abs_diff":1,"max_mu_abs_diff_scenario":"a","max_sigma_rel_diff":0.5,)"
      R"("max_sigma_rel_diff_scenario":"b","max_q_star_abs_diff":0,)"
      R"("max_q_star_abs_diff_scenario":"baseline","all_scenarios_converged":true})";
  // Trades the closing brace for one more member. The value is well-formed JSON, so the only thing
  // to object to is the key.
  const std::string extra = full.substr(0, full.size() - 1) + R"(,"extra":[{}]})";
  const std::string eight = R"([3,0.5,"a",0.5,"b",0.0,"c",true])";
  // A repeated key is refused even when both values agree. With only `n_scenarios` given, the
  // message names the second member, the first one missing in declared order, and not the flag at
  // the end. A ninth array element is reported as trailing characters, one byte into it, whereas
  // too few elements are reported by their number.
  run({
      {"any order", reader<S>(), full, "ok", ""},
      {"an extra key", reader<S>(), extra,
       "unknown key `extra` (expected one of `n_scenarios`, `max_mu_abs_diff`, `max_mu_abs_diff_scenario`, "
       "`max_sigma_rel_diff`, `max_sigma_rel_diff_scenario`, `max_q_star_abs_diff`, "
       "`max_q_star_abs_diff_scenario`, `all_scenarios_converged`)",
       extra.substr(0, extra.find(R"("extra")") + 7)},
      {"no flag", reader<S>(), R"({"n_scenarios":2})", "missing field `max_mu_abs_diff`", R"({"n_scenarios":2})"},
      {"first missing", reader<S>(), R"({"all_scenarios_converged":true})", "missing field `n_scenarios`",
       R"({"all_scenarios_converged":true})"},
      {"equal duplicate", reader<S>(), R"({"n_scenarios":2,"n_scenarios":2})", "duplicate field `n_scenarios`",
       R"({"n_scenarios":2,"n_scenarios")"},
      {"three elements", reader<S>(), R"([3,0.5,"s1"])",
       "invalid length 3, expected struct MeasurementCombinationScenarioSolverParitySummary with 8 elements",
       R"([3,0.5,"s1"])"},
      {"eight elements", reader<S>(), eight, "ok", ""},
      {"nine elements", reader<S>(), R"([3,0.5,"a",0.5,"b",0.0,"c",true,1])", "trailing characters",
       R"([3,0.5,"a",0.5,"b",0.0,"c",true,1)"},
      {"count 2.0", reader<S>(), R"({"n_scenarios":2.0})", "invalid type: floating point `2.0`, expected usize",
       R"({"n_scenarios":2.0)"},
      {"count -1", reader<S>(), R"({"n_scenarios":-1})", "invalid value: integer `-1`, expected usize",
       R"({"n_scenarios":-1)"},
      {"null maximum", reader<S>(), R"({"max_mu_abs_diff":null})", "invalid type: null, expected f64",
       R"({"max_mu_abs_diff":null)"},
  });
  auto read = core::json::from_json_text<S>(full);
  ASSERT_TRUE(read);
  // The text holds the integer 1; it has to arrive as the double 1.0.
  EXPECT_EQ(read->max_mu_abs_diff, 1.0);
}

// These are the documents that users write, so defaults and slips of the pen matter more here than
// for the records above.
TEST(CombinationRecordReading, InputDocuments) {
  using Spec = comb::MeasurementCombinationSpec;
  using Scenarios = MeasurementCombinationScenarioStudySpec;
  // Four of the five elements: the systematics come last and may be left out. The measurement
  // inside is in array form too, so the two forms can be nested.
  const std::string array_spec = R"(["tarvelin_measurement_combination_v0", "mu", [["m1", 1.0]], [[0.04]]])";
  // This one also lacks the covariance, which has no default, so the reader stops at length 3.
  const std::string three = R"(["tarvelin_measurement_combination_v0", "mu", [["m1", 1.0]]])";
  // Open and ending in a comma, like the research head; each case adds its own `systematics` and
  // closes the object.
  const std::string head = R"({"schema_version":"v","poi":"mu","measurements":[{"name":"a","value":3}],)"
                           R"("stat_covariance":[[1.0]],)";
  // A member with a default may be absent but not null: leaving out `systematics` or a scenario's
  // `error_on_error` is fine, giving null is a type error. Trailing array elements follow suit, so
  // `["n"]` is a scenario while `[]` lacks its name, and a systematic needs three of its five
  // elements. A key that differs from a declared one in case only gets a suggestion instead of the
  // full list. For a second document, the position includes the first byte after the blank.
  run({
      {"array spec", reader<Spec>(), array_spec, "ok", ""},
      {"three elements", reader<Spec>(), three,
       "invalid length 3, expected struct MeasurementCombinationSpec with 5 elements", three},
      {"null systematics", reader<Spec>(), head + R"("systematics":null})", "invalid type: null, expected a sequence",
       head + R"("systematics":null)"},
      {"no poi nor measurements", reader<Spec>(), R"({"schema_version":"v","stat_covariance":[]})",
       "missing field `poi`", R"({"schema_version":"v","stat_covariance":[]})"},
      {"poi twice", reader<Spec>(), R"({"poi":"mu","poi":"mu"})", "duplicate field `poi`", R"({"poi":"mu","poi")"},
      {"POI is a slip of poi", reader<Spec>(), R"({"schema_version":"v","POI":"mu"})",
       "unknown key `POI` (did you mean `poi`?)", R"({"schema_version":"v","POI")"},
      {"value as text", reader<Spec>(), R"({"measurements":[{"name":"a","value":"3"}]})",
       R"(invalid type: string "3", expected f64)", R"({"measurements":[{"name":"a","value":"3")"},
      {"second document", reader<Spec>(), head + "\"systematics\":[]} {}", "trailing characters",
       head + "\"systematics\":[]} {"},
      {"three-element systematic", reader<Spec>(), head + R"("systematics":[["s",[0.1],[[1.0]]]]})", "ok", ""},
      {"two-element systematic", reader<Spec>(), head + R"("systematics":[["s",[0.1]]]})",
       "invalid length 2, expected struct SystematicSource with 5 elements", head + R"("systematics":[["s",[0.1]])"},
      {"null corr", reader<Spec>(), head + R"("systematics":[{"name":"s","magnitudes":[],"corr":null}]})",
       "invalid type: null, expected a sequence", head + R"("systematics":[{"name":"s","magnitudes":[],"corr":null)"},
      {"scenario without assignments", reader<Scenarios>(),
       R"({"schema_version":"x","scenarios":[{"name":"nominal"},["n"]]})", "ok", ""},
      {"empty scenario array", reader<Scenarios>(), R"({"schema_version":"x","scenarios":[[]]})",
       "invalid length 0, expected struct MeasurementCombinationScenarioSpec with 2 elements",
       R"({"schema_version":"x","scenarios":[[])"},
      {"null assignments", reader<Scenarios>(),
       R"({"schema_version":"x","scenarios":[{"name":"a","error_on_error":null}]})",
       "invalid type: null, expected a sequence",
       R"({"schema_version":"x","scenarios":[{"name":"a","error_on_error":null)"},
      {"short assignment", reader<Scenarios>(), R"({"schema_version":"x","scenarios":[["a",[["lumi"]]]]})",
       "invalid length 1, expected struct ScenarioErrorOnErrorAssignment with 2 elements",
       R"({"schema_version":"x","scenarios":[["a",[["lumi"])"},
      {"assignment without value", reader<Scenarios>(),
       R"({"schema_version":"x","scenarios":[{"name":"a","error_on_error":[{"systematic":"s"}]}]})",
       "missing field `value`",
       R"({"schema_version":"x","scenarios":[{"name":"a","error_on_error":[{"systematic":"s"})"},
      {"assignment with another key", reader<Scenarios>(),
       R"({"schema_version":"x","scenarios":[{"name":"a","error_on_error":[{"systematic":"s","x":1}]}]})",
       "unknown key `x` (expected one of `systematic`, `value`)",
       R"({"schema_version":"x","scenarios":[{"name":"a","error_on_error":[{"systematic":"s","x")"},
      {"no scenarios", reader<Scenarios>(), R"({"schema_version":"x"})", "missing field `scenarios`",
       R"({"schema_version":"x"})"},
  });
  auto spec =
      core::json::from_json_text<Spec>(head + R"("systematics":[{"name":"s","magnitudes":[0.1],"corr":[[1]]}]})");
  // Fatal, so that the indexing below is not reached without a spec.
  ASSERT_TRUE(spec);
  // The systematic gives no such member, and the default is zero.
  EXPECT_EQ(spec->systematics[0].error_on_error, 0.0);
  EXPECT_EQ(spec->measurements[0].value, 3.0);
}

// An undeclared key of a record is refused where its key ends, before its
// value is looked at: the syntax faults of the json-errors reference, and
// nesting past the budget, under it give the same refusal. Left out, as in
// the other readers' checks: faults that depend on what follows the input
// (end of input, trailing text), nesting and the library's number bug the
// reference lists, and numbers out of range.
TEST(CombinationRecordReading, UndeclaredKeysAreRefusedBeforeTheirValues) {
  const std::filesystem::path file =
      std::filesystem::path(TARVELIN_REFERENCE_DIR) / "json-errors" / "serde_json_messages.json";
  // Missing reference data fails the test and leaves it at once; going on would hand the parser a
  // stream that never opened.
  if (!std::filesystem::exists(file)) FAIL() << "reference json-errors not found at " << file;
  std::ifstream in(file);
  const auto reference = nlohmann::json::parse(in);
  // The valid record without its closing brace, so that one undeclared member can follow.
  const std::string body = kOptimizer.substr(0, kOptimizer.size() - 1);
  // Ends right after the colon, so whatever is appended stands where the value of `misc` would be.
  const std::string prefix = body + R"(,"misc":)";
  // One expected text serves every input below: the position is the end of the key, which does not
  // depend on the value.
  const std::string refusal = at("unknown key `misc` (expected one of `method`, `n_iter`, `n_fev`, `n_gev`, `message`)",
                                 prefix, body + R"(,"misc")");
  // 127 arrays inside the record's own object make 128 levels. A reader that skipped over the
  // value before refusing the key could report the nesting instead.
  EXPECT_EQ(read_error<comb::OptimizerDiagnostics>(prefix + std::string(127, '[') + std::string(127, ']') + "}"),
            refusal);
  // Counted because the loop skips many cases, and one that skipped them all would pass without
  // checking anything.
  int compared = 0;
  for (const auto& c : reference["cases"]) {
    const auto& v = c["results"]["value"];
    // The default covers cases without an error text, so reading the message cannot fail for the
    // inputs that parsed well.
    const std::string message = v.value("error", std::string());
    // The `ok` test has to come first: for a good result the rest is not evaluated, so a category
    // is looked up only where there was an error.
    if (v["ok"].get<bool>() || v["category"] != "Syntax" || message.starts_with("trailing characters") ||
        message.starts_with("recursion limit") || message.starts_with("number out of range") ||
        c["id"].get<std::string>().starts_with("long_integer_with_fraction")) {
      continue;
    }
    const std::string input = c["input"].get<std::string>();
    // The faulty text goes in as it is, with a brace added to close the record; the reader should
    // have stopped before either of them.
    EXPECT_EQ(read_error<comb::OptimizerDiagnostics>(prefix + input + "}"), refusal) << c["id"];
    ++compared;
  }
  // A lower bound, not an exact count, so the reference may gain cases, while a filter that drops
  // nearly all of them is noticed.
  EXPECT_GT(compared, 40);
}

}  // namespace
}  // namespace qx::combination_studies
