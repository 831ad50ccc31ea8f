// YAML values handed on as JSON: scalars, non-finite floats, key texts, key
// order and duplicates, tags, and the two key errors.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/json/value_reader.hpp"
#include "core/yaml/loader.hpp"
#include "core/yaml/to_json.hpp"

namespace qx::core::yaml {
namespace {

using json = core::json::Value;

// Loads small YAML texts, converts them to JSON and compares the result with JSON parsed from a
// literal, or with the list of its keys. Most tests go through convert, which joins loading and
// conversion; two call the conversion functions directly, for a bare sequence and for a value
// built in code.
json parsed(const char* text) { return core::json::parse_value(text).value(); }

// A loading error is passed on in the same result type as a conversion error, so a test that
// expects a failure must also check which kind it got.
CoreResult<json> convert(std::string_view text) {
  auto v = load_yaml(text);
  if (!v) return fail(v.error());
  return yaml_to_value(*v);
}

// Keys come out in the order the object iterates them, which lets a test check sorting as well as
// spelling.
std::vector<std::string> keys_in_order(const json& object) {
  std::vector<std::string> keys;
  for (const auto& [k, _] : object.items()) keys.push_back(k);
  return keys;
}

TEST(YamlToJson, SequenceOfScalarsAndMappingKeepsTypesAndSortsKeys) {
  const auto v = load_yaml("- .nan\n- -7\n- 3\n- {2: x, true: y, a: z}\n");
  ASSERT_TRUE(v.has_value());
  auto array = yaml_sequence_to_value_array(*v->as_sequence());
  ASSERT_TRUE(array.has_value());
  ASSERT_EQ(array->size(), 4u);
  EXPECT_TRUE((*array)[0].is_null());
  // Signedness is part of the result: -7 must be a signed integer, while 3 must be stored as
  // unsigned.
  EXPECT_TRUE((*array)[1].is_number_integer() && !(*array)[1].is_number_unsigned());
  EXPECT_EQ((*array)[1].get<std::int64_t>(), -7);
  EXPECT_TRUE((*array)[2].is_number_unsigned());
  EXPECT_EQ((*array)[2].get<std::uint64_t>(), 3u);
  // The mapping was written as 2, true, a. The keys are sorted as texts, so "a" comes before
  // "true".
  EXPECT_EQ(keys_in_order((*array)[3]), (std::vector<std::string>{"2", "a", "true"}));
}

TEST(YamlToJson, ScalarsCarryOverAndNonFiniteFloatsBecomeNull) {
  // The two long integers are 2^64 - 1 and -2^63, the ends of the unsigned and signed 64-bit
  // ranges. A detour through double would lose the first one's digits.
  auto j = convert("[~, false, 'text', 1.5, -.inf, .inf, 18446744073709551615, -9223372036854775808, [], {}]");
  ASSERT_TRUE(j.has_value());
  const json expected =
      parsed(R"([null, false, "text", 1.5, null, null, 18446744073709551615, -9223372036854775808, [], {}])");
  EXPECT_EQ(*j, expected);
  EXPECT_TRUE((*j)[3].is_number_float());
}

TEST(YamlToJson, KeyTexts) {
  struct Case {
    const char* yaml;
    const char* key;
  } cases[] = {
      {"{1.5: v}", "1.5"},       {"{1.0: v}", "1.0"}, {"{1e16: v}", "1e+16"},
      {"{0.000001: v}", "1e-6"}, {"{-3: v}", "-3"},   {"{0x10: v}", "16"},
      {"{false: v}", "false"},   {"{'k': v}", "k"},   {"{\"\": v}", ""},
  };
  for (const auto& c : cases) {
    auto j = convert(c.yaml);
    ASSERT_TRUE(j.has_value()) << c.yaml;
    EXPECT_EQ(keys_in_order(*j), std::vector<std::string>{c.key}) << c.yaml;
  }
}

TEST(YamlToJson, KeyErrorsHaveNoPositionAndStopTheConversion) {
  struct Case {
    const char* yaml;
    const char* message;
  } cases[] = {
      {"{.inf: v}", "float key must be finite (got NaN or +/-inf)"},
      {"{-.inf: v}", "float key must be finite (got NaN or +/-inf)"},
      {"{.nan: v}", "float key must be finite (got NaN or +/-inf)"},
      {"? [1, 2]\n: v\n", "key must be a string"},
      {"? {a: 1}\n: v\n", "key must be a string"},
      {"{~: v}", "key must be a string"},
      {"?\n: v\n", "key must be a string"},
      {"{!Name k: v}", "key must be a string"},
      {"[ok, {nested: {? [x] : v}}]", "key must be a string"},
  };
  // The last row puts the bad key two mappings deep in a list, after a good element: the whole
  // conversion must fail, with no partial result.
  for (const auto& c : cases) {
    auto j = convert(c.yaml);
    ASSERT_FALSE(j.has_value()) << c.yaml;
    // A null here would mean the error is of another kind, such as one from loading the text.
    ASSERT_NE(j.error().as_json(), nullptr) << c.yaml;
    EXPECT_EQ(j.error().to_string(), std::string("JSON error: ") + c.message) << c.yaml;
  }
}

TEST(YamlToJson, LaterEqualKeyWins) {
  // The integer 1 and the string '1' differ in YAML and collide only once both are the text "1";
  // the later value, "second", stays. The repeated a ends as 3 in the same way.
  auto j = convert("{a: 1, 1: first, b: 2, a: 3, '1': second}");
  ASSERT_TRUE(j.has_value());
  EXPECT_EQ(*j, parsed(R"({"1": "second", "a": 3, "b": 2})"));
}

TEST(YamlToJson, TaggedValuesBecomeOneMemberObjects) {
  // The tag becomes the only key and the converted content its value. The !!binary shorthand
  // appears as its full tag name with a "!" in front, and its text is carried over undecoded.
  auto j = convert("[!Name 3, !Point {x: 1}, !Tags [a], !!binary aGk=]");
  ASSERT_TRUE(j.has_value());
  EXPECT_EQ(*j, parsed(R"([{"!Name": 3}, {"!Point": {"x": 1}}, {"!Tags": ["a"]},
                                 {"!tag:yaml.org,2002:binary": "aGk="}])"));

  // A tag name without a leading "!" (a value built in code) gets one.
  Value v = Value::floating(std::numeric_limits<double>::quiet_NaN());
  v.set_tag("Odd");
  auto k = yaml_to_value(v);
  ASSERT_TRUE(k.has_value());
  // Both rules apply at once: the tag makes the wrapping object, and the NaN inside it becomes
  // null.
  EXPECT_EQ(*k, parsed(R"({"!Odd": null})"));
}

}  // namespace
}  // namespace qx::core::yaml
