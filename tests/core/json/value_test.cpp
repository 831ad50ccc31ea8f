// The program's own free-form value: building, kinds, equality, and reading
// and writing that agree byte for byte with the nlohmann tree it replaces.
#include "core/json/value.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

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

}  // namespace
}  // namespace qx::core::json
