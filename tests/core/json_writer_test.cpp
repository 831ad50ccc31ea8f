/*
 * Checks the JSON text byte for byte: most tests build a Value, write it with
 * json_to_string_pretty and compare the result with a literal. The builder tests pass numbers,
 * lists, optionals and paths through the helpers first, to fix what becomes null and what becomes
 * an error. The PrettyWriter tests skip the Value tree and drive the writer call by call, where
 * each begin needs its end and a key comes before its value. The last test goes the other way
 * round, from input text through parse_value to the writer, against stored reference outputs.
 */
#include "core/json/writer.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/json/value_builders.hpp"
#include "core/json/value_reader.hpp"
#include "test_paths.hpp"

namespace qx::core::json {
namespace {

using json = Value;
// JSON has no form for NaN or the infinities, so these two constants stand for every place where
// null is expected instead of a number.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The pretty text on one line (for values whose strings hold no blanks).
std::string one_line(const json& v) {
  std::string out;
  for (char c : json_to_string_pretty(v)) {
    // Only line breaks and blanks go, so "[\n  1.0,\n  null\n]" becomes "[1.0,null]" and the ".0"
    // that marks a floating value stays visible.
    if (c != '\n' && c != ' ') out += c;
  }
  return out;
}

// Fixes the layout rules the other expectations rest on: two blanks per level, one blank after the
// colon, no line break at the end, and an empty container closed on the line that opens it.
TEST(JsonWriter, LayoutOfNestedObject) {
  json v = json::object();
  v["a"] = 1;
  v["b"] = json::array({1.5, kNaN});
  v["c"] = json::object();
  EXPECT_EQ(json_to_string_pretty(v),
            "{\n"
            "  \"a\": 1,\n"
            "  \"b\": [\n"
            "    1.5,\n"
            "    null\n"
            "  ],\n"
            "  \"c\": {}\n"
            "}");
}

TEST(JsonWriter, EmptyContainersAndScalars) {
  EXPECT_EQ(json_to_string_pretty(json::array()), "[]");
  EXPECT_EQ(json_to_string_pretty(json::object()), "{}");
  EXPECT_EQ(json_to_string_pretty(Value::object({{"x", Value::array()}})), "{\n  \"x\": []\n}");
  EXPECT_EQ(json_to_string_pretty(json(nullptr)), "null");
  EXPECT_EQ(json_to_string_pretty(json(true)), "true");
  // The extremes of both 64-bit kinds must not pass through a double on their way out: 2^64 - 1
  // would round up to 18446744073709551616.
  EXPECT_EQ(json_to_string_pretty(json(std::numeric_limits<std::uint64_t>::max())), "18446744073709551615");
  EXPECT_EQ(json_to_string_pretty(json(std::numeric_limits<std::int64_t>::min())), "-9223372036854775808");
  EXPECT_EQ(json_to_string_pretty(json(-7)), "-7");
  // A double that slipped into a value unchecked still comes out as null.
  EXPECT_EQ(json_to_string_pretty(json(kInf)), "null");
}

// Floating values take the shortest digits that read back as the same double, and whole ones keep
// ".0" so that they don't turn into integers. The pairs around 1e15 and 1e16, and 0.00001 and
// 0.000001, pin where plain notation gives way to an exponent. The last literal is 2^53 + 1, which
// no double holds, so it is already 9007199254740992 before the writer sees it.
TEST(JsonWriter, NumberForms) {
  struct Case {
    double x;
    const char* text;
  } cases[] = {
      {0.1 + 0.2, "0.30000000000000004"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e+16"},
      {123456789012345678.0, "1.2345678901234568e+17"},
      {0.00001, "0.00001"},
      {0.000001, "1e-6"},
      {-0.0, "-0.0"},
      {9007199254740993.0, "9007199254740992.0"},
  };
  for (const auto& c : cases) EXPECT_EQ(json_to_string_pretty(json(c.x)), c.text) << c.text;
}

// Order goes by byte value, not by alphabet or insertion: B is 0x42, a is 0x61, b is 0x62, and the
// two-byte key starts with 0xc3. A prefix sorts before the longer key, so a precedes ab. Six
// assignments leave five members.
TEST(JsonWriter, FreeFormKeysInByteOrder) {
  json v = json::object();
  v["b"] = 1;
  v["a"] = 2;
  v["B"] = 3;
  v["ab"] = 4;
  v["\xc3\xa9"] = 5;  // non-ASCII after every ASCII key
  v["a"] = 6;         // replaced in place
  EXPECT_EQ(json_to_string_pretty(v), "{\n  \"B\": 3,\n  \"a\": 6,\n  \"ab\": 4,\n  \"b\": 1,\n  \"\xc3\xa9\": 5\n}");
}

TEST(JsonWriter, StringEscapes) {
  EXPECT_EQ(json_to_string_pretty(json("\t\x1f/\xc3\xa9")), "\"\\t\\u001f/\xc3\xa9\"");
  // Byte 0x7f is written raw, since JSON demands escapes only below 0x20 and for the quote and the
  // backslash.
  EXPECT_EQ(json_to_string_pretty(json(std::string("q\"\\\b\f\n\r\x7f\x01", 9))),
            "\"q\\\"\\\\\\b\\f\\n\\r\x7f\\u0001\"");
  // The length is given because a plain C string would end at the zero byte and leave just "a".
  EXPECT_EQ(json_to_string_pretty(json(std::string("a\0b", 3))), "\"a\\u0000b\"");
  json keyed = json::object();
  // Keys go through the same escaping as string values.
  keyed["k\n"] = 1;
  EXPECT_EQ(json_to_string_pretty(keyed), "{\n  \"k\\n\": 1\n}");
}

// A non-finite number turns into null in its own place, so the array keeps its length and later
// elements keep their index.
TEST(JsonValues, F64ArraysTurnNonFiniteIntoNull) {
  const std::vector<double> xs = {1.0, kNaN, 2.5, -kInf};
  EXPECT_EQ(json_to_string_pretty(f64_array(xs)), "[\n  1.0,\n  null,\n  2.5,\n  null\n]");
  // An absent value and an infinite one both come out as null, so a reader of the text can't tell
  // them apart.
  const std::vector<std::optional<double>> opt = {std::nullopt, 3.0, kInf};
  EXPECT_EQ(one_line(optional_f64_array(opt)), "[null,3.0,null]");
  EXPECT_EQ(one_line(Value::array({f64_value(0.0), f64_value(kInf)})), "[0.0,null]");
  EXPECT_EQ(one_line(f64_array(std::vector<double>{1, 2, kNaN, 4, 5})), "[1.0,2.0,null,4.0,5.0]");
  EXPECT_TRUE(f64_value(kNaN).is_null());
  EXPECT_TRUE(optional_f64_value(std::nullopt).is_null());
  EXPECT_EQ(one_line(f64_array({})), "[]");
}

TEST(JsonValues, MatricesAndIntegerLists) {
  // Rows may differ in length, and an empty row stays in the output as [].
  const std::vector<std::vector<double>> m = {{1.0, kNaN}, {}};
  EXPECT_EQ(json_to_string_pretty(f64_matrix(m)), "[\n  [\n    1.0,\n    null\n  ],\n  []\n]");
  // 2^63 - 1 has to stay an integer throughout, as a double would give 9223372036854775808.
  const std::vector<std::int64_t> is = {-1, 0, std::numeric_limits<std::int64_t>::max()};
  EXPECT_EQ(json_to_string_pretty(Value(is)), "[\n  -1,\n  0,\n  9223372036854775807\n]");
  const std::vector<std::uint64_t> us = {std::numeric_limits<std::uint64_t>::max()};
  EXPECT_EQ(json_to_string_pretty(u64_array(us)), "[\n  18446744073709551615\n]");
  // Bytes are listed as numbers, not taken as characters of a string.
  const std::vector<std::uint8_t> bytes = {0, 255};
  EXPECT_EQ(json_to_string_pretty(Value(bytes)), "[\n  0,\n  255\n]");
}

TEST(JsonValues, FlagsTextsAndOptionals) {
  EXPECT_EQ(one_line(bool_array({true, false})), "[true,false]");
  const std::vector<std::optional<bool>> ob = {true, std::nullopt, false};
  EXPECT_EQ(one_line(optional_bool_array(ob)), "[true,null,false]");
  const std::vector<std::string> texts = {"x", ""};
  EXPECT_EQ(one_line(string_array(texts)), "[\"x\",\"\"]");
  // Absent and empty are different values here: the first is null, the second is the string "".
  EXPECT_TRUE(optional_string_value(std::nullopt).is_null());
  EXPECT_EQ(optional_string_value(std::string()), json(""));
}

TEST(JsonValues, PathsMustBeUtf8) {
  auto ok = path_value("dir/r\xc3\xa9sult.json");
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(*ok, json("dir/r\xc3\xa9sult.json"));

  // Three ways to break UTF-8: 0xff occurs in no sequence, ed a0 80 encodes the surrogate U+D800,
  // and c0 af is an overlong form of the slash. Each must give an error, not a repaired string.
  const std::filesystem::path bad("out\xff.json");
  for (const auto& r :
       {path_value(bad), path_value("\xed\xa0\x80"), path_value("\xc0\xaf")}) {
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().to_string(), "JSON error: path contains invalid UTF-8 characters");
    // The general error adds the prefix "JSON error: ", while the JSON error inside it holds the
    // bare message.
    ASSERT_NE(r.error().as_json(), nullptr);
    EXPECT_EQ(r.error().as_json()->to_string(), "path contains invalid UTF-8 characters");
  }
}

// Keys written by hand stay in call order, b before a, whereas an embedded Value sorts its own, y
// before z. Nested values take their indent from the level at which they are written.
TEST(PrettyWriter, TypedDocumentKeepsDeclarationOrder) {
  PrettyWriter w;
  w.begin_object();
  w.key("schema_version").value_string("x_v0");
  w.key("b").value_u64(3);
  w.key("a").value_optional_f64(std::nullopt);
  w.key("values");
  const std::vector<double> xs = {0.5, kNaN};
  write_f64_array_pretty(xs, w);
  w.key("empty");
  write_f64_array_pretty({}, w);
  w.key("free").value_json(Value::object({{"z", 1}, {"y", Value::array({true})}}));
  w.key("rows").begin_array();
  w.begin_object().key("n").value_i64(-2).end_object();
  w.begin_object().end_object();
  w.end_array();
  w.end_object();
  // Level zero shows that every begin has met its end, so the text is a whole document.
  EXPECT_EQ(w.level(), 0u);
  EXPECT_EQ(w.text(),
            "{\n"
            "  \"schema_version\": \"x_v0\",\n"
            "  \"b\": 3,\n"
            "  \"a\": null,\n"
            "  \"values\": [\n"
            "    0.5,\n"
            "    null\n"
            "  ],\n"
            "  \"empty\": [],\n"
            "  \"free\": {\n"
            "    \"y\": [\n"
            "      true\n"
            "    ],\n"
            "    \"z\": 1\n"
            "  },\n"
            "  \"rows\": [\n"
            "    {\n"
            "      \"n\": -2\n"
            "    },\n"
            "    {}\n"
            "  ]\n"
            "}");
}

TEST(PrettyWriter, OptionalsAndPlainLists) {
  PrettyWriter w;
  w.begin_array();
  // An absent optional still takes up an element, so null appears between 7 and false.
  w.value_optional_u64(7).value_optional_i64(std::nullopt).value_optional_bool(false);
  w.value_optional_string(std::string("s"));
  const std::vector<std::string> names = {"a"};
  w.value_strings(names);
  const std::vector<std::uint64_t> counts = {};
  w.value_u64s(counts);
  w.end_array();
  EXPECT_EQ(w.take(), "[\n  7,\n  null,\n  false,\n  \"s\",\n  [\n    \"a\"\n  ],\n  []\n]");
}

// The pretty outputs of the json-errors reference for every input that reads
// as a value. The reference library writes positive exponents without a sign;
// this program writes "e+", so the expectation is adjusted for that.
TEST(PrettyWriter, NumberTextRunsEqualSingleValues) {
  // A run of number texts gives the bytes of the same texts written one by
  // one: as the first values of an array, after other values, split into
  // several runs, at two nesting depths, and an empty run.
  const std::vector<std::string> texts = {"1.5", "-0.0", "null", "1e-300", "123456789.125"};
  // Builds the callback that copies text number offset + i to the given place and returns its
  // length. The offset is captured by value because the parameter is gone once put returns.
  auto put = [&](std::size_t offset) {
    return [&texts, offset](std::size_t i, char* at) {
      const std::string& t = texts[offset + i];
      std::copy(t.begin(), t.end(), at);
      return t.size();
    };
  };
  for (const bool nested : {false, true}) {
    PrettyWriter single, runs;
    for (PrettyWriter* w : {&single, &runs}) {
      w->begin_object().key("a");
      if (nested) w->begin_array();
      w->begin_array();
    }
    for (const auto& t : texts) single.value_f64_text(t);
    // The empty run must leave no trace, so that the next run still starts the array without a
    // comma. The runs then cover texts 0 and 1, and texts 2 to 4, which makes the same five values
    // that the other writer got singly.
    runs.value_number_texts(0, 32, put(0));
    runs.value_number_texts(2, 32, put(0));
    runs.value_number_texts(3, 32, put(2));
    for (PrettyWriter* w : {&single, &runs}) {
      // One ordinary value after the runs shows that they left the writer in the right state for
      // the next comma and indent.
      w->value_u64(7).end_array();
      if (nested) w->end_array();
      w->end_object();
    }
    EXPECT_EQ(runs.text(), single.text());
  }
}

TEST(JsonWriter, MatchesReferencePrettyOutputs) {
  const std::filesystem::path file =
      std::filesystem::path(TARVELIN_REFERENCE_DIR) / "json-errors" / "serde_json_messages.json";
  if (!std::filesystem::exists(file)) FAIL() << "reference json-errors not found at " << file;
  std::ifstream in(file);
  const nlohmann::json ref = nlohmann::json::parse(in);
  const std::set<std::string> skipped = {};
  // Needs a digit on both sides of the e, so 1e16 becomes 1e+16 while 1e-6 stays as it is.
  const std::regex positive_exponent("([0-9])e([0-9])");
  int compared = 0;
  for (const auto& c : ref.at("cases")) {
    const auto& r = c.at("results").at("value");
    if (!r.at("ok").get<bool>() || skipped.count(c.at("id").get<std::string>())) continue;
    const auto v = parse_value(c.at("input").get<std::string>());
    ASSERT_TRUE(v.has_value()) << c.at("id");
    const std::string expected =
        std::regex_replace(r.at("output_pretty").get<std::string>(), positive_exponent, "$1e+$2");
    EXPECT_EQ(json_to_string_pretty(*v), expected) << c.at("id");
    ++compared;
  }
  // Keeps the test from passing on a reference file with few or no usable cases.
  EXPECT_GT(compared, 50);
}

}  // namespace
}  // namespace qx::core::json
