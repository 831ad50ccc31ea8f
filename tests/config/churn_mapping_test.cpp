// The churn column mapping: defaults, null and empty values, and failures.
#include <string>

#include <gtest/gtest.h>

#include "config/churn_mapping.hpp"

namespace qx::config {
namespace {

// Each test feeds short YAML texts to ChurnMappingConfig::from_yaml and checks the result, which
// holds either a record or an error. The first two tests pin the values of a successful read,
// including what absent, null and empty entries turn into; the last pins the exact error text for
// each refused document. Since messages are compared in full, rewording an error or shifting its
// reported position breaks a row.
TEST(ChurnMapping, OnlyTheEventColumnIsRequired) {
  auto m = ChurnMappingConfig::from_yaml("event_col: churned\n");
  ASSERT_TRUE(m.has_value()) << m.error().to_string();
  EXPECT_EQ(m->event_col, "churned");
  // Each optional converts to whether it holds a value, so one engaged field fails the check, even
  // if it held an empty string or 0.0.
  EXPECT_FALSE(m->time_col || m->group_col || m->treated_col || m->user_id_col || m->signup_ts_col || m->churn_ts_col ||
               m->observation_end);
  EXPECT_TRUE(m->covariate_cols.empty());
  EXPECT_EQ(m->time_unit, "months");
}

TEST(ChurnMapping, Values) {
  // Both a tilde and a bare key leave an optional empty, but quoted '' is a present, empty string.
  // The target field decides the type: unquoted 5 stays the text "5", while 2024 becomes the
  // double 2024.0.
  auto m = ChurnMappingConfig::from_yaml(
      "time_col: ~\n"
      "event_col: 5\n"
      "group_col:\n"
      "treated_col: ''\n"
      "covariate_cols: [age, 'plan']\n"
      "observation_end: 2024\n"
      "time_unit: days\n");
  ASSERT_TRUE(m.has_value()) << m.error().to_string();
  EXPECT_FALSE(m->time_col.has_value());
  EXPECT_EQ(m->event_col, "5");
  EXPECT_FALSE(m->group_col.has_value());
  EXPECT_EQ(m->treated_col, std::optional<std::string>(""));
  EXPECT_EQ(m->covariate_cols, (std::vector<std::string>{"age", "plan"}));
  EXPECT_EQ(m->observation_end, std::optional<double>(2024.0));
  EXPECT_EQ(m->time_unit, "days");
  auto null_event = ChurnMappingConfig::from_yaml("event_col: null\ncovariate_cols:\nobservation_end: ~\n");
  ASSERT_TRUE(null_event.has_value());
  EXPECT_EQ(null_event->event_col, "null");  // a required string takes the text as written
  // A key with nothing after it gives an empty list, whereas an explicit ~ for the same key is
  // refused in the Failures table.
  EXPECT_TRUE(null_event->covariate_cols.empty());
  EXPECT_FALSE(null_event->observation_end.has_value());
}

TEST(ChurnMapping, Failures) {
  // Positions count from 1 and point at the offending value: "covariate_cols: " takes 16
  // characters, so its value starts at column 17. Unknown keys are reported at the key itself,
  // hence column 1.
  const struct {
    const char* text;
    const char* message;
  } rows[] = {
      {"", "missing field `event_col`"},
      {"# comments only\n", "missing field `event_col`"},
      {"time_col: t\ngroup_col: g\ntreated_col: x\ncovariate_cols: []\nuser_id_col: u\nsignup_ts_col: s\n"
       "churn_ts_col: c\nobservation_end: 1\ntime_unit: months\n",
       "missing field `event_col`"},
      {"event_col: e\ncovariate_cols: ~\n",
       "covariate_cols: invalid type: unit value, expected a sequence at line 2 column 17"},
      {"event_col: e\ncovariate_cols: age\n",
       "covariate_cols: invalid type: string \"age\", expected a sequence at line 2 column 17"},
      {"event_col: e\ncovariate_cols: {a: 1}\n",
       "covariate_cols: invalid type: map, expected a sequence at line 2 column 17"},
      {"event_col: e\nobservation_end: 2024-12-31\n",
       "observation_end: invalid type: string \"2024-12-31\", expected f64 at line 2 column 18"},
      {"event_col: [e]\n", "event_col: invalid type: sequence, expected a string at line 1 column 12"},
      {"event_col: e\nevent_col: e\n", "duplicate field `event_col`"},
      // A key the mapping does not have, the input's own `source` among them.
      {"event_col: e\nsource: in.csv\n",
       "source: unknown key `source` (expected one of `time_col`, `event_col`, `group_col`, `treated_col`, "
       "`covariate_cols`, `user_id_col`, `signup_ts_col`, `churn_ts_col`, `observation_end`, `time_unit`) at line "
       "2 column 1"},
      {"event_col: e\ncovariate_col: [age]\n",
       "covariate_col: unknown key `covariate_col` (did you mean `covariate_cols`?) at line 2 column 1"},
      {"- event_col: e\n", "invalid type: sequence, expected struct ChurnMappingConfig"},
      {"~\n", "invalid type: unit value, expected struct ChurnMappingConfig"},
      {"42\n", "invalid type: integer `42`, expected struct ChurnMappingConfig"},
  };
  for (const auto& row : rows) {
    auto m = ChurnMappingConfig::from_yaml(row.text);
    // The "(read)" placeholder makes a document that is unexpectedly accepted show up as a
    // mismatch, without asking a successful result for its error.
    EXPECT_EQ(m ? "(read)" : m.error().to_string(), row.message) << row.text;
  }
}

}  // namespace
}  // namespace qx::config
