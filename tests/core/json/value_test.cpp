// The program's own free-form value: building, kinds, equality, and reading
// and writing that agree byte for byte with the nlohmann tree it replaces.
#include "core/json/value.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "core/json/compact_text.hpp"
#include "core/json/deterministic.hpp"
#include "core/json/document.hpp"
#include "nlohmann_bridge.hpp"
#include "core/json/value_builders.hpp"
#include "core/json/value_reader.hpp"
#include "core/json/writer.hpp"
#include "test_paths.hpp"

namespace qx::core::json {
namespace {

TEST(JsonValue, BuildsWithSortedKeysAndKeepsNumberKinds) {
  Value doc = Value::object();
  doc["zeta"] = "z";
  doc["alpha"] = std::uint64_t{3};
  doc["mid"]["signed"] = -2;
  doc["mid"]["real"] = 1.0;
  doc["list"].push_back(1.5);
  doc["list"].push_back(nullptr);
  doc["list"].push_back(f64_value(std::numeric_limits<double>::quiet_NaN()));
  doc["flags"] = std::vector<bool>{true, false};
  doc["empty"] = Value::array();
  EXPECT_EQ(json_to_string_pretty(doc),
            "{\n  \"alpha\": 3,\n  \"empty\": [],\n  \"flags\": [\n    true,\n    false\n  ],\n"
            "  \"list\": [\n    1.5,\n    null,\n    null\n  ],\n  \"mid\": {\n    \"real\": 1.0,\n"
            "    \"signed\": -2\n  },\n  \"zeta\": \"z\"\n}");
  EXPECT_TRUE(doc["alpha"].is_number_unsigned());
  EXPECT_EQ(doc["mid"]["signed"].kind(), Value::Kind::integer);
  EXPECT_EQ(doc.size(), 6u);
  EXPECT_EQ(doc.value("zeta", std::string("d")), "z");
  EXPECT_EQ(doc.value("nope", "d"), "d");
  EXPECT_EQ(doc["alpha"].get<double>(), 3.0);
}

TEST(JsonValue, EqualityComparesNumbersByValueAcrossKinds) {
  EXPECT_EQ(Value(1), Value(1.0));
  EXPECT_EQ(Value(std::uint64_t{7}), Value(std::int64_t{7}));
  EXPECT_NE(Value(-1), Value(std::numeric_limits<std::uint64_t>::max()));
  EXPECT_NE(Value(1), Value("1"));
  EXPECT_NE(Value(), Value(false));
  EXPECT_EQ(Value::object({{"a", 1}, {"b", Value::array({1, "x"})}}),
            Value::object({{"b", Value::array({1.0, "x"})}, {"a", 1u}}));
}

TEST(JsonValue, MisuseThrowsAndMissingMembersAreNullOrOutOfRange) {
  const Value doc = Value::object({{"a", 1}});
  EXPECT_TRUE(doc["missing"].is_null());
  EXPECT_EQ(doc.find("missing"), nullptr);
  EXPECT_THROW((void)doc.at("missing"), std::out_of_range);
  EXPECT_THROW((void)doc["a"].as_string(), std::logic_error);
  Value text = "t";
  EXPECT_THROW(text["k"] = 1, std::logic_error);
  EXPECT_THROW(text.push_back(1), std::logic_error);
  Value null_value;
  int n = 0;
  for (const Value& e : null_value) n += static_cast<int>(e.size());
  for (auto& [k, member] : null_value.items()) n += static_cast<int>(k.size() + member.size());
  EXPECT_EQ(n, 0);
  EXPECT_TRUE(null_value.is_null());
}

TEST(JsonValue, SelfAssignmentFromAnElementKeepsTheElement) {
  Value doc = Value::array({Value::array({1, 2})});
  doc = std::move(doc[0]);
  EXPECT_EQ(doc, Value::array({1, 2}));
  Value copy = Value::object({{"inner", Value::object({{"x", "y"}})}});
  copy = copy["inner"];
  EXPECT_EQ(copy, Value::object({{"x", "y"}}));
}

// Every JSON document among the test fixtures and the shared references
// reads as an independent parser reads it, and writes and re-reads the same.
TEST(JsonValue, ReadsEveryFixtureAsAnIndependentParser) {
  std::vector<std::filesystem::path> roots = {std::filesystem::path(TARVELIN_SOURCE_DIR) / "tests",
                                              std::filesystem::path(TARVELIN_REFERENCE_DIR)};
  std::size_t compared = 0;
  for (const auto& root : roots) {
    if (!std::filesystem::exists(root)) continue;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
      if (!entry.is_regular_file() || entry.path().extension() != ".json") continue;
      if (entry.file_size() > 8'000'000) continue;
      std::ifstream in(entry.path(), std::ios::binary);
      std::stringstream buffer;
      buffer << in.rdbuf();
      const std::string text = buffer.str();
      const nlohmann::json theirs = nlohmann::json::parse(text, nullptr, false);
      auto ours = parse_value(text);
      if (theirs.is_discarded()) {
        EXPECT_FALSE(ours.has_value()) << entry.path();
        continue;
      }
      ASSERT_TRUE(ours.has_value()) << entry.path() << ": " << ours.error().to_string();
      ++compared;
      const std::string written = json_to_string_pretty(*ours);
      ASSERT_EQ(json_to_string_pretty(from_nlohmann(theirs)), written) << entry.path();
      auto reread = parse_value(value_to_reader_text(*ours));
      ASSERT_TRUE(reread.has_value()) << entry.path();
      EXPECT_EQ(json_to_string_pretty(*reread), written) << entry.path();
      Value normalised = *ours;
      make_json_deterministic(normalised);
      Value twice = normalised;
      make_json_deterministic(twice);
      EXPECT_EQ(json_to_string_pretty(twice), json_to_string_pretty(normalised)) << entry.path();
    }
  }
  EXPECT_GT(compared, 50u);
}

// Arrays of scalars are sized by a scan ahead of the reader; strings holding
// brackets, commas, quotes and escapes, nested and empty arrays, and
// malformed arrays read (or fail) as an independent parser says.
TEST(JsonValue, ArraysReadWholeWhateverTheirStringsHold) {
  const char* cases[] = {
      R"(["a]b", "c,d", "e\"]", "\\", "[", "{", 1, -2.5, null, true])",
      R"([[], [1, 2], [[3]], {"a": [4, "]"]}, "x"])",
      R"([ 1 , 2 ,3 ])",
      "[]",
      "[1]",
      R"([1,,2])",
      R"([1, 2,])",
      R"([,])",
      R"(["unterminated, 1, 2])",
      R"([1 2])",
  };
  for (const char* text : cases) {
    const nlohmann::json theirs = nlohmann::json::parse(text, nullptr, false);
    const auto ours = parse_value(text);
    ASSERT_EQ(ours.has_value(), !theirs.is_discarded()) << text;
    if (ours) {
      EXPECT_EQ(json_to_string_pretty(*ours), json_to_string_pretty(from_nlohmann(theirs))) << text;
    }
  }
}

// Integers no 64-bit integer holds, read keeping their digits: a floating
// value at the nearest double, written back as the integer it is; the
// integer -0 is the integer 0, as Python's json reads it (the float -0.0
// stays -0.0).
TEST(JsonValue, ExactIntegersKeepTheirDigits) {
  const std::string text = "[123456789012345678901234567890, -18446744073709551617, -0, 7, -0.0, 1e2]";
  const auto exact = parse_value(text, Integers::Exact);
  ASSERT_TRUE(exact.has_value());
  const Value& big = (*exact)[0];
  EXPECT_TRUE(big.is_number_float());
  ASSERT_NE(big.exact_integer_text(), nullptr);
  EXPECT_EQ(big.as_f64(), 1.2345678901234568e29);
  EXPECT_TRUE((*exact)[2].is_number_unsigned());
  EXPECT_EQ((*exact)[2].as_u64(), 0u);
  EXPECT_EQ((*exact)[4].exact_integer_text(), nullptr);
  EXPECT_EQ(json_to_string_pretty(*exact),
            "[\n  123456789012345678901234567890,\n  -18446744073709551617,\n  0,\n  7,\n  -0.0,\n  100.0\n]");
  EXPECT_EQ(value_to_reader_text(*exact), "[123456789012345678901234567890,-18446744073709551617,0,7,-0.0,100.0]");
  EXPECT_EQ(compact_json_text(*exact, CompactForm::Python),
            "[123456789012345678901234567890, -18446744073709551617, 0, 7, -0.0, 100.0]");
  // Copies, moves and equality keep the digits.
  Value copy = *exact;
  EXPECT_EQ(copy, *exact);
  Value moved = std::move(copy);
  EXPECT_EQ(*moved[0].exact_integer_text(), "123456789012345678901234567890");
  EXPECT_NE(moved[0], Value::exact_integer("123456789012345678901234567891"));
  // Read for the nearest double only, as every other document is.
  const auto nearest = parse_value(text);
  ASSERT_TRUE(nearest.has_value());
  EXPECT_EQ((*nearest)[0].exact_integer_text(), nullptr);
  EXPECT_EQ(value_to_reader_text(*nearest), "[1.2345678901234568e+29,-1.8446744073709552e+19,-0.0,7,-0.0,100.0]");
}

}  // namespace
}  // namespace qx::core::json
