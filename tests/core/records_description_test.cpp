// One field description read by both record readers: the same fields,
// presences and defaults from JSON and from YAML, each with its own messages.
#include <cstdint>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "core/json/document.hpp"
#include "core/json/record.hpp"
#include "core/records/description.hpp"
#include "core/yaml/record.hpp"

namespace qx::core::records_test {
namespace {

// The label initializer "unset" differs on purpose from the "fallback" in the description, so a
// result shows which of the two filled an absent field.
struct Step {
  std::string name;
  std::optional<std::string> note;
  bool enabled = true;
  std::string label = "unset";
  std::uint64_t threads = 1;
};

// Built once on first use and returned by reference, so the JSON and YAML records below start from
// the very same description. A field added here reaches both readers.
const auto& step_fields() {
  static const auto d = records::describe<Step>("struct Step")
                            .field("name", &Step::name)
                            .field("note", &Step::note)
                            .field("enabled", &Step::enabled, records::defaulted)
                            .field("label", &Step::label, records::default_to(std::string("fallback")))
                            .count("threads", &Step::threads, records::defaulted);
  return d;
}

// The unnamed tag parameter carries no data and only ties this overload to Step. The static record
// outlives each call, which keeps the returned reference valid.
const json::Record<Step>& json_describe(json::Tag<Step>) {
  static const auto r = json::record(step_fields());
  return r;
}

const yaml::Record<Step>& yaml_describe(yaml::Tag<Step>) {
  static const auto r = yaml::record(step_fields());
  return r;
}

// An accepted document yields an empty string, so a comparison with an expected message fails
// instead of reading an error that is not there.
std::string json_error(std::string_view text) {
  auto r = json::from_json_text<Step>(text);
  return r ? "" : r.error().payload_text();
}

std::string yaml_error(std::string_view text) {
  auto r = yaml::read_document<Step>(text);
  return r ? "" : r.error().to_string();
}

TEST(RecordDescription, BothReadersTakeTheSameFieldsAndDefaults) {
  const auto from_json = json::from_json_text<Step>(R"({"name": "fit", "enabled": false, "threads": 4})");
  const auto from_yaml = yaml::read_document<Step>("name: fit\nenabled: false\nthreads: 4\n");
  ASSERT_TRUE(from_json) << from_json.error().to_string();
  ASSERT_TRUE(from_yaml) << from_yaml.error().to_string();
  for (const Step* s : {&*from_json, &*from_yaml}) {
    EXPECT_EQ(s->name, "fit");
    // The note has no declared default, yet leaving it out is no error: the optional stays empty.
    EXPECT_FALSE(s->note);
    EXPECT_FALSE(s->enabled);
    EXPECT_EQ(s->label, "fallback");  // absent: the declared default
    EXPECT_EQ(s->threads, 4u);
  }
  // The JSON array form: fields in declaration order, defaulted ones may be
  // left off the end.
  const auto positional = json::from_json_text<Step>(R"(["fit", "why"])");
  ASSERT_TRUE(positional) << positional.error().to_string();
  EXPECT_EQ(positional->note, "why");
  EXPECT_TRUE(positional->enabled);
  EXPECT_EQ(positional->label, "fallback");
}

TEST(RecordDescription, EachReaderReportsInItsOwnForm) {
  // The null note is accepted. Column 14 is the closing brace, the first point at which the
  // absence of a name is certain.
  EXPECT_EQ(json_error(R"({"note": null})"), "missing field `name` at line 1 column 14");
  // The expected length counts all five fields, including those that may be left off.
  EXPECT_EQ(json_error("[]"), "invalid length 0, expected struct Step with 5 elements at line 1 column 2");
  // Column 27 is the last character of -1, so the error points at the value and not at the end of
  // the object.
  EXPECT_EQ(json_error(R"({"name": "a", "threads": -1})"),
            "invalid value: integer `-1`, expected usize at line 1 column 27");
  EXPECT_NE(yaml_error("note: ~\n").find("missing field `name`"), std::string::npos) << yaml_error("note: ~\n");
  EXPECT_NE(yaml_error("name: a\nthreads: -1\n").find("expected usize"), std::string::npos)
      << yaml_error("name: a\nthreads: -1\n");
}

}  // namespace
}  // namespace qx::core::records_test
