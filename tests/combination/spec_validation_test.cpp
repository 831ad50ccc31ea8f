// The rules of a combination specification, the confidence-level check, the
// refusal of non-finite values and the scenario derivation.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "combination/combine.hpp"
#include "fixtures.hpp"

namespace qx::combination {
namespace {

using testing::identity_rows;
using testing::make_spec;
using testing::two_measurement_toy;

// NaN compares false with every number, so a rule that only refused x < 0 would let it through;
// the NaN error_on_error case below expects a refusal.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Each case edits a fresh toy and gives the message of the first rule that fails, so a case with
// two faults pins the order of the checks. In the last one corr[0][0] = 0.5 breaks the diagonal
// rule and 0.1 against 0.2 the symmetry rule, and symmetry is reported.
TEST(SpecValidation, FirstBrokenRuleInOrder) {
  struct Case {
    const char* name;
    std::function<void(MeasurementCombinationSpec&)> edit;
    const char* message;  // nullptr: valid
  } cases[] = {
      {"valid", [](auto&) {}, nullptr},
      {"schema with a trailing blank", [](auto& s) { s.schema_version += " "; },
       "unsupported schema_version for measurement combination: got=tarvelin_measurement_combination_v0  "
       "expected=tarvelin_measurement_combination_v0"},
      {"blank poi", [](auto& s) { s.poi = " \t\u00a0"; }, "poi must be non-empty"},
      {"no measurement",
       [](auto& s) {
         // The covariance and the systematics go too, since rows and magnitudes for two
         // measurements would be further faults beside the empty list.
         s.measurements.clear();
         s.stat_covariance.clear();
         s.systematics.clear();
       },
       "measurement combination requires at least one measurement"},
      {"three covariance rows",
       [](auto& s) {
         // The added row has the right width, so only the row count is wrong.
         s.stat_covariance.push_back({0.0, 0.0});
       },
       "stat_covariance row count mismatch: got=3 expected=2"},
      {"short covariance row", [](auto& s) { s.stat_covariance[1] = {1.0}; },
       "matrix column mismatch: got=1 expected=2"},
      {"asymmetry within 1e-9",
       [](auto& s) {
         // The two entries differ by 1e-10, inside the tolerance; in the next case they differ by
         // 0.1.
         s.stat_covariance = {{1.0, 0.5}, {0.5000000001, 1.0}};
       },
       nullptr},
      {"asymmetric covariance",
       [](auto& s) {
         s.stat_covariance = {{1.0, 0.5}, {0.6, 1.0}};
       },
       "stat_covariance must be symmetric"},
      {"non-finite covariance", [](auto& s) { s.stat_covariance[0][1] = kNaN; },
       "stat_covariance contains non-finite values"},
      {"indefinite covariance",
       [](auto& s) {
         // Symmetric and finite, so only definiteness fails: the eigenvalues are 3 and -1.
         s.stat_covariance = {{1.0, 2.0}, {2.0, 1.0}};
       },
       "stat_covariance must be positive semidefinite"},
      {"blank systematic name", [](auto& s) { s.systematics[0].name = "  "; }, "systematics[0].name must be non-empty"},
      {"magnitudes too short", [](auto& s) { s.systematics[0].magnitudes = {1.0}; },
       "systematics[0].magnitudes length mismatch: got=1 expected=2"},
      {"negative error_on_error", [](auto& s) { s.systematics[0].error_on_error = -0.1; },
       "systematics[0].error_on_error must be >= 0"},
      {"NaN error_on_error", [](auto& s) { s.systematics[0].error_on_error = kNaN; },
       "systematics[0].error_on_error must be >= 0"},
      {"diagonal within 1e-9", [](auto& s) { s.systematics[0].corr[0][0] = 1.0000000005; }, nullptr},
      {"diagonal 0.9", [](auto& s) { s.systematics[0].corr[0][0] = 0.9; },
       "systematics[0].corr diagonal must equal 1 within tolerance"},
      // A correlation beyond +-1 is refused (it used to pass and be
      // regularised); one at the ends of the range, within 1e-9, passes.
      {"correlation 2",
       [](auto& s) {
         // This matrix is indefinite as well, with eigenvalues 3 and -1, but the message names the
         // entry that is out of range.
         s.systematics[0].corr = {{1.0, 2.0}, {2.0, 1.0}};
       },
       "systematics[0].corr[0][1] must be a correlation in [-1, 1], got 2"},
      {"correlation -1 within 1e-9",
       [](auto& s) {
         // The entries lie 5e-10 beyond -1, which also makes the smaller eigenvalue -5e-10; both
         // are accepted.
         s.systematics[0].corr = {{1.0, -1.0000000005}, {-1.0000000005, 1.0}};
       },
       nullptr},
      {"a row's asymmetry before its diagonal",
       [](auto& s) {
         s.systematics[0].corr = {{0.5, 0.1}, {0.2, 1.0}};
       },
       "systematics[0].corr must be symmetric"},
  };
  for (const auto& c : cases) {
    MeasurementCombinationSpec spec = two_measurement_toy(0.5, 0.2);
    c.edit(spec);
    auto r = validate_combination_spec(spec);
    if (c.message == nullptr) {
      // The streamed part of a gtest assertion runs only on failure, so r.error() is not touched
      // when r holds a success.
      EXPECT_TRUE(r) << c.name << ": " << r.error().to_string();
    } else {
      // ASSERT rather than EXPECT, because the lines below read error(), which needs a failed
      // result; the remaining cases are then not run.
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().kind(), CoreError::Kind::Validation) << c.name;
      EXPECT_EQ(r.error().payload_text(), c.message) << c.name;
    }
  }
  // [[0]] passes validation; [[-1]] does not.
  EXPECT_TRUE(validate_combination_spec(make_spec({1.0}, {{0.0}})));
  EXPECT_EQ(validate_combination_spec(make_spec({1.0}, {{-1.0}})).error().payload_text(),
            "stat_covariance must be positive semidefinite");
}

TEST(CombineEntry, ConfidenceLevelIsCheckedAfterTheSpec) {
  for (double ci : {0.0, 1.0, -0.5, kNaN, 1.5}) {
    auto r = combine_measurements(two_measurement_toy(0.0, 0.0), ci, CombinationSolver::Auto);
    ASSERT_FALSE(r) << ci;
    // rfind with position 0 tests for a prefix, as the text after got= changes with ci. to_string
    // puts "Validation error: " in front, which payload_text leaves out.
    EXPECT_EQ(r.error().to_string().rfind("Validation error: ci_level must satisfy 0 < ci_level < 1, got=", 0), 0u);
  }
  EXPECT_EQ(combine_measurements(two_measurement_toy(0.0, 0.0), 1.5, CombinationSolver::Auto).error().payload_text(),
            "ci_level must satisfy 0 < ci_level < 1, got=1.5");
  MeasurementCombinationSpec bad = two_measurement_toy(0.0, 0.0);
  bad.poi = "";
  // Both arguments are wrong, an empty poi and a level of 2.0; the poi message shows that the spec
  // is checked first.
  EXPECT_EQ(combine_measurements(bad, 2.0, CombinationSolver::Auto).error().payload_text(), "poi must be non-empty");
}

// Non-finite values pass the rules of the spec but cannot be combined: they
// are refused naming the field, for every solver, before any result exists.
TEST(CombineEntry, RefusesNonFiniteValuesNamingTheField) {
  struct Case {
    const char* name;
    std::function<void(MeasurementCombinationSpec&)> edit;
    const char* message;
  } cases[] = {
      {"NaN value", [](auto& s) { s.measurements[0].value = kNaN; }, "measurements[0].value must be finite"},
      {"infinite value", [](auto& s) { s.measurements[1].value = -kInf; }, "measurements[1].value must be finite"},
      {"NaN magnitude", [](auto& s) { s.systematics[0].magnitudes[1] = kNaN; },
       "systematics[0].magnitudes[1] must be finite"},
      {"infinite aux_mean", [](auto& s) { s.systematics[0].aux_mean = kInf; },
       "systematics[0].aux_mean must be finite"},
  };
  for (const auto& c : cases) {
    // With eps 0 the toy's only systematic is fixed, with 0.2 it is uncertain; the refusal must be
    // the same for both.
    for (double eps : {0.0, 0.2}) {
      MeasurementCombinationSpec spec = two_measurement_toy(0.3, eps);
      c.edit(spec);
      // Shows that validate_combination_spec lets the value through, so the error below comes from
      // a further check in combine_measurements.
      ASSERT_TRUE(validate_combination_spec(spec)) << c.name;
      auto r = combine_measurements(spec, 0.68, CombinationSolver::Numerical);
      ASSERT_FALSE(r) << c.name << " eps " << eps;
      EXPECT_EQ(r.error().kind(), CoreError::Kind::Validation);
      EXPECT_EQ(r.error().payload_text(), c.message) << c.name;
    }
  }
}

TEST(Scenario, AssignmentsOverwriteAndUnknownNamesFail) {
  MeasurementCombinationSpec base = two_measurement_toy(0.3, 0.3);
  base.systematics.push_back(SystematicSource{"other", {0.1, 0.1}, identity_rows(2), 0.4, 0.0});
  // Without assignments each error_on_error becomes 0; the 0.3 and 0.4 of the base are not kept.
  auto none = apply_scenario_error_on_error(base, MeasurementCombinationScenarioSpec{"baseline", {}});
  ASSERT_TRUE(none);
  for (const auto& s : none->systematics) EXPECT_EQ(s.error_on_error, 0.0);
  // The later of two assignments to one name wins, 0.25 over 0.1. The first systematic is not
  // assigned and drops from 0.3 to 0.
  auto twice = apply_scenario_error_on_error(base, {"s", {{"other", 0.1}, {"other", 0.25}}});
  ASSERT_TRUE(twice);
  EXPECT_EQ(twice->systematics[0].error_on_error, 0.0);
  EXPECT_EQ(twice->systematics[1].error_on_error, 0.25);
  EXPECT_EQ(base.systematics[0].error_on_error, 0.3);  // the base is unchanged
  // Names are matched with their case, so 'Other' does not find 'other'.
  auto unknown = apply_scenario_error_on_error(base, {"wide", {{"Other", 0.1}}});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().payload_text(), "scenario 'wide' references unknown systematic 'Other'");
  // A scenario without assignments combines in closed form.
  auto r = combine_measurements(*none, 0.68, CombinationSolver::Auto);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->optimizer.method, "closed_form_blue");
}

}  // namespace
}  // namespace qx::combination
