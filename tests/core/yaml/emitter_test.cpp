// The YAML emitter: the exact block layout, the scalar forms (null, reals
// with a fraction, texts quoted where a plain scalar would read as another
// kind), and round trips through the loader back to the same JSON value.
#include "core/yaml/emitter.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include <nlohmann/json.hpp>

#include "nlohmann_bridge.hpp"
#include "core/yaml/loader.hpp"
#include "core/yaml/to_json.hpp"

namespace qx::core::yaml {
namespace {

using nlohmann::json;

// A failed emit is recorded and gives an empty string, so the caller's comparison fails as well
// instead of reading a missing value.
std::string emit_ok(const json& v) {
  auto text = emit_yaml(core::json::from_nlohmann(v));
  EXPECT_TRUE(text.has_value()) << text.error().to_string();
  return text ? *text : std::string();
}

TEST(YamlEmitter, BlockLayoutWithSortedKeys) {
  // nlohmann::json keeps object keys sorted, so zeta, alpha, list are already alpha, list, zeta
  // when the value is converted. In the expected text, list items sit at their key's own
  // indentation, and empty collections take the flow forms {} and [].
  const json v = {{"zeta", json::array({"a", "b"})},
                  {"alpha", {{"n", nullptr}, {"t", true}, {"i", 21}, {"r", 13.0}, {"empty", json::object()}}},
                  {"list", json::array()}};
  EXPECT_EQ(emit_ok(v),
            "alpha:\n"
            "  empty: {}\n"
            "  i: 21\n"
            "  n: null\n"
            "  r: 13.0\n"
            "  t: true\n"
            "list: []\n"
            "zeta:\n"
            "- a\n"
            "- b\n");
}

TEST(YamlEmitter, ScalarForms) {
  // A real keeps a fraction even with an exponent, so 1e-6 becomes 1.0e-6, and negative zero keeps
  // its sign. Texts are quoted only where the plain form would resolve to another kind: 21 as text
  // needs quotes, but 0x1G does not, since G is no hexadecimal digit.
  const std::vector<std::pair<json, std::string>> cases = {
      {0.0, "0.0"},
      {5.0, "5.0"},
      {1.3, "1.3"},
      {-0.0, "-0.0"},
      {1e-6, "1.0e-6"},
      {2.5e20, "2.5e+20"},
      {std::numeric_limits<double>::infinity(), ".inf"},
      {-std::numeric_limits<double>::infinity(), "-.inf"},
      {std::nan(""), ".nan"},
      {-3, "-3"},
      {"null", "'null'"},
      {"true", "'true'"},
      {"21", "'21'"},
      {"1.5", "'1.5'"},
      {"~", "'~'"},
      {"", "''"},
      {"////", "////"},
      {"a b", "a b"},
      {"0x1G", "0x1G"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(emit_ok(value), text + "\n") << value.dump();
}

TEST(YamlEmitter, RoundTripsThroughTheLoader) {
  // The texts either resolve to another kind when plain or hold characters that YAML gives a
  // meaning, such as a leading dash, a colon with a space or outer blanks. The numbers include the
  // largest double and the largest unsigned 64-bit integer.
  const json v = {
      {"$schema", "https://example.org/schemas/x.json"},
      {"texts", json::array({"null",     "True",      "0o17",  "0x1F",  "-.inf",         ".NaN",        "1e3",
                             "a: b",     "- item",    "#hash", " lead", "trail ",        "multi\nline", "tab\there",
                             "quote'\"", "caf\u00e9", "[x]",   "{y}",   "&anchor",       "*alias",      "!tag",
                             "%dir",     "@at",       "`tick", "yes",   "key: value # c"})},
      {"numbers", json::array({0.0, 1.0, 0.1, 1e-300, 1.7976931348623157e308, 12345678901234567.0, -2,
                               18446744073709551615ull, -9223372036854775807ll})},
      {"nested", {{"b", {{"c", json::array({json::object(), json::array(), nullptr, false})}}}, {"a", 1}}},
  };
  const std::string text = emit_ok(v);
  auto loaded = load_yaml(text);
  ASSERT_TRUE(loaded.has_value()) << loaded.error().to_string() << "\n" << text;
  auto converted = yaml_to_value(*loaded);
  ASSERT_TRUE(converted.has_value()) << converted.error().to_string();
  const json back_json = core::json::to_nlohmann(*converted);
  const json* back = &back_json;
  // json's equality treats 1 and 1.0 as equal, so this comparison alone would miss a real that
  // came back as an integer; the loop below checks the kind.
  EXPECT_EQ(*back, v) << text;
  // The address difference gives the element's index, which works because json keeps array
  // elements in one contiguous vector.
  for (const auto& x : (*back)["numbers"]) {
    // Reals come back as reals and integers as integers.
    const auto& original = v["numbers"][&x - &(*back)["numbers"][0]];
    EXPECT_EQ(x.is_number_float(), original.is_number_float()) << x.dump();
  }
}

}  // namespace
}  // namespace qx::core::yaml
