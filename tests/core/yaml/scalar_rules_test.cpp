// The scalar rules of the configuration readers: which texts each value type
// takes, and the found-value descriptions of the "invalid type" messages.
// Every row is the text after "v: ", so positions are line 1 column 4.
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kit_fixture.hpp"

namespace qx::core::yaml::kit_test {
namespace {

// Runs tables of short YAML texts through the readers for unsigned integers, doubles, booleans,
// strings, paths, optionals and lists. Accepted texts go through read_v and are compared with the
// value they must give. Refused texts go through expect_failures, which builds the full message
// from the row and compares it with what v_error returns. The tests share no state, so a row can
// be added to one table without touching another.
struct Fails {
  const char* text;
  const char* message;  // after "v: ", before the position
};

// Positions: a value starts at column 4; an empty value stands right after
// the colon.
template <class T>
void expect_failures(const std::vector<Fails>& rows) {
  // Rows hold only the middle of the message. Prefix and position are added here, so a value that
  // starts on a later line, or a failure inside a list element, does not fit this helper and has
  // to call v_error itself.
  for (const auto& row : rows) {
    // The first character is the terminating null only for an empty text, which selects column 3.
    const char* at = *row.text ? " at line 1 column 4" : " at line 1 column 3";
    EXPECT_EQ(v_error<T>(row.text), std::string("v: ") + row.message + at) << row.text;
  }
}

TEST(YamlScalarRules, UnsignedIntegers) {
  // The prefixes select the base: 0o17 is 1*8 + 7 = 15, 0b101 is 4 + 1 = 5 and 0xFf is 15*16 + 15
  // = 255. The largest row is 2^64 - 1, the top of the 64-bit range.
  const struct {
    const char* text;
    std::uint64_t value;
  } reads[] = {
      {"0", 0},
      {"42", 42},
      {"+4", 4},
      {"0x10", 16},
      {"+0x10", 16},
      {"0o17", 15},
      {"0b101", 5},
      {"0xFf", 255},
      {"18446744073709551615", 18446744073709551615ull},
      {"!!int |-\n  12", 12},  // a literal block carrying its own tag reads like a plain scalar
      {"!!str 7", 7},          // other tags on plain scalars are ignored
  };
  for (const auto& row : reads) EXPECT_EQ(read_v<std::uint64_t>(row.text), row.value) << row.text;

  // The found-value part shows how a text resolved before the integer reader refused it.
  // 18446744073709551616 is 2^64, one past the range, so it turns into a float and is printed with
  // rounded digits. Leading zeros or a quoted style leave a string. Of the tagged blocks only the
  // literal one without a final newline reads as a number: the folded style fails, and a kept
  // newline makes the text "4\n".
  expect_failures<std::uint64_t>({
      {"007", "invalid type: string \"007\", expected usize"},
      {"+007", "invalid type: string \"+007\", expected usize"},
      {"4.0", "invalid type: floating point `4.0`, expected usize"},
      {"2.5", "invalid type: floating point `2.5`, expected usize"},
      {"-1", "invalid type: integer `-1`, expected usize"},
      {"-0x10", "invalid type: integer `-16`, expected usize"},
      {"18446744073709551616", "invalid type: floating point `18446744073709552000.0`, expected usize"},
      {"1e20", "invalid type: floating point `100000000000000000000.0`, expected usize"},
      {"++4", "invalid type: string \"++4\", expected usize"},
      {"0x", "invalid type: string \"0x\", expected usize"},
      {"0x+5", "invalid type: string \"0x+5\", expected usize"},
      {"1_000", "invalid type: string \"1_000\", expected usize"},
      {"'4'", "invalid type: string \"4\", expected usize"},
      {"\"4\"", "invalid type: string \"4\", expected usize"},
      {"|-\n  4", "invalid type: string \"4\", expected usize"},
      {"!!int >-\n  4", "invalid type: string \"4\", expected usize"},
      {"!!int |\n  4\n", "invalid type: string \"4\\n\", expected usize"},
      {"", "invalid type: unit value, expected usize"},
      {"~", "invalid type: unit value, expected usize"},
      {"NULL", "invalid type: unit value, expected usize"},
      {"True", "invalid type: boolean `true`, expected usize"},
      {"[1]", "invalid type: sequence, expected usize"},
      {"{a: 1}", "invalid type: map, expected usize"},
  });
}

TEST(YamlScalarRules, Floats) {
  // Infinity equals itself, so these rows can share the exact comparison below with the finite
  // ones.
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    const char* text;
    double value;
  } reads[] = {
      {"2", 2.0},
      {"-3", -3.0},
      {"1.5", 1.5},
      {"+1.5", 1.5},
      {".5", 0.5},
      {"1.", 1.0},
      {"1e3", 1000.0},
      {"-2.5E-2", -0.025},
      {"0x10", 16.0},
      {".inf", inf},
      {"+.Inf", inf},
      {".INF", inf},
      {"-.inf", -inf},
      {"-.INF", -inf},
      {"1e-400", 0.0},  // underflow is finite
      {"!!float |-\n  0.25", 0.25},
  };
  for (const auto& row : reads) EXPECT_EQ(read_v<double>(row.text), row.value) << row.text;
  // NaN is unequal even to itself, so these spellings cannot stand in the table above and need
  // isnan.
  for (const char* text : {".nan", ".NaN", ".NAN"}) {
    const auto x = read_v<double>(text);
    ASSERT_TRUE(x.has_value()) << text;
    EXPECT_TRUE(std::isnan(*x)) << text;
  }

  // Overflow and underflow differ: 1e999 stays a string and is refused, while 1e-400 above reads
  // as zero. The infinities take a sign, but .nan does not.
  expect_failures<double>({
      {"inf", "invalid type: string \"inf\", expected f64"},
      {"nan", "invalid type: string \"nan\", expected f64"},
      {"-.nan", "invalid type: string \"-.nan\", expected f64"},
      {"1e999", "invalid type: string \"1e999\", expected f64"},
      {"+-1", "invalid type: string \"+-1\", expected f64"},
      {"007", "invalid type: string \"007\", expected f64"},
      {"'1.5'", "invalid type: string \"1.5\", expected f64"},
      {"fast", "invalid type: string \"fast\", expected f64"},
      {"2024-12-31", "invalid type: string \"2024-12-31\", expected f64"},
      {"", "invalid type: unit value, expected f64"},
      {"false", "invalid type: boolean `false`, expected f64"},
      {"[1.5]", "invalid type: sequence, expected f64"},
  });
}

TEST(YamlScalarRules, Booleans) {
  // Three spellings of each word count: lower case, capitalised and upper case. Any other mix,
  // such as tRUE below, stays a string.
  const struct {
    const char* text;
    bool value;
  } reads[] = {
      {"true", true},
      {"True", true},
      {"TRUE", true},
      {"false", false},
      {"False", false},
      {"FALSE", false},
      {"!!bool |-\n  true", true},
  };
  for (const auto& row : reads) EXPECT_EQ(read_v<bool>(row.text), row.value) << row.text;

  // The block row fails because its style keeps the final newline, so the text is "true\n"; the
  // accepted block above strips it with |-.
  expect_failures<bool>({
      {"'true'", "invalid type: string \"true\", expected a boolean"},
      {"yes", "invalid type: string \"yes\", expected a boolean"},
      {"on", "invalid type: string \"on\", expected a boolean"},
      {"tRUE", "invalid type: string \"tRUE\", expected a boolean"},
      {"1", "invalid type: integer `1`, expected a boolean"},
      {"", "invalid type: unit value, expected a boolean"},
      {"!!bool |\n  true\n", "invalid type: string \"true\\n\", expected a boolean"},
      {"{}", "invalid type: map, expected a boolean"},
  });
}

TEST(YamlScalarRules, StringsAndPathsTakeAnyScalarVerbatim) {
  // The text is taken before any type is resolved: 1.10 keeps its last zero, and a plain ~ or null
  // gives those characters instead of a null. Quotes, escapes and block folding are still
  // processed, so two folded lines become "a b".
  const struct {
    const char* text;
    const char* value;
  } reads[] = {
      {"123", "123"},
      {"1.10", "1.10"},
      {"true", "true"},
      {"~", "~"},
      {"null", "null"},
      {"", ""},
      {"''", ""},
      {"'~'", "~"},
      {"\"a\\tb\"", "a\tb"},
      {"|\n  x\n", "x\n"},
      {">-\n  a\n  b", "a b"},
      {"!!int 5", "5"},
      {"!local text", "text"},
  };
  // One table serves both types, so a path must take the same texts as a string; only the
  // expected-type wording of a failure differs.
  for (const auto& row : reads) {
    EXPECT_EQ(read_v<std::string>(row.text), std::string(row.value)) << row.text;
    EXPECT_EQ(read_v<std::filesystem::path>(row.text), std::filesystem::path(row.value)) << row.text;
  }
  expect_failures<std::string>({
      {"[a]", "invalid type: sequence, expected a string"},
      {"{a: b}", "invalid type: map, expected a string"},
  });
  expect_failures<std::filesystem::path>({{"[a]", "invalid type: sequence, expected path string"}});
}

TEST(YamlScalarRules, OptionalValues) {
  // Two layers are checked: the read itself must succeed, and the optional it returns must be
  // empty.
  for (const char* none : {"", "~", "null", "Null", "NULL", "!!null ~", "!!null NULL"}) {
    const auto v = read_v<std::optional<std::string>>(none);
    ASSERT_TRUE(v.has_value()) << none;
    EXPECT_FALSE(v->has_value()) << none;
  }
  // Only plain spellings of null give none. Quotes or an unlisted mix of cases make the value
  // present, even when its text is empty.
  const struct {
    const char* text;
    const char* value;
  } present[] = {
      {"'~'", "~"},     {"''", ""},     {"\"null\"", "null"},
      {"nULL", "nULL"}, {"!local", ""},  // a tagged empty node is not null: it is read as the inner type
  };
  for (const auto& row : present) {
    EXPECT_EQ(read_v<std::optional<std::string>>(row.text), std::optional<std::string>(row.value)) << row.text;
  }
  // An explicit !!null tag demands a null spelling, so the tag with nothing after it fails,
  // although an untagged empty value is none.
  expect_failures<std::optional<std::string>>({
      {"!!null x", "invalid value: string \"x\", expected null"},
      {"!!null", "invalid value: string \"\", expected null"},
  });
  // Once a value is present the inner type's rules apply: the integer 2024 widens to a double, and
  // a quoted number fails with the message a bare double would give.
  EXPECT_EQ(read_v<std::optional<double>>("2024"), std::optional<double>(2024.0));
  expect_failures<std::optional<double>>({{"'2'", "invalid type: string \"2\", expected f64"}});
  // An absent optional key is none too.
  auto absent = read_document<One<std::optional<std::string>>>("{}\n");
  ASSERT_TRUE(absent.has_value());
  EXPECT_FALSE(absent->v.has_value());
}

TEST(YamlScalarRules, Lists) {
  using Strings = std::vector<std::string>;
  // An empty value is an empty list, yet an explicit ~ or null is refused below.
  EXPECT_EQ(read_v<Strings>(""), Strings{});
  EXPECT_EQ(read_v<Strings>("[]"), Strings{});
  EXPECT_EQ(read_v<Strings>("[a, 1, true, '']"), (Strings{"a", "1", "true", ""}));
  // The bare dash in the middle still counts as an element and reads as an empty string.
  EXPECT_EQ(read_v<Strings>("\n  - x\n  -\n  - y\n"), (Strings{"x", "", "y"}));
  expect_failures<Strings>({
      {"~", "invalid type: unit value, expected a sequence"},
      {"null", "invalid type: unit value, expected a sequence"},
      {"''", "invalid type: string \"\", expected a sequence"},
      {"age", "invalid type: string \"age\", expected a sequence"},
      {"{a: b}", "invalid type: map, expected a sequence"},
  });
  // An element's failure names its index.
  EXPECT_EQ(v_error<Strings>("[a, b, [c]]"), "v[2]: invalid type: sequence, expected a string at line 1 column 11");
  // The column is that of the element, not of the list: the bracket is at 4, and after "0, 50, "
  // the quote stands at 12.
  EXPECT_EQ(v_error<std::vector<double>>("[0, 50, '1']"),
            "v[2]: invalid type: string \"1\", expected f64 at line 1 column 12");
  EXPECT_EQ(read_v<std::vector<double>>("[0, 50, .inf]"),
            (std::vector<double>{0.0, 50.0, std::numeric_limits<double>::infinity()}));
  // An optional list: null is none, an empty value too.
  for (const char* none : {"~", ""}) {
    // The optional is decided before the list, so an empty value gives none here where a plain
    // list gives an empty one.
    const auto v = read_v<std::optional<Strings>>(none);
    ASSERT_TRUE(v.has_value()) << none;
    EXPECT_FALSE(v->has_value()) << none;
  }
  const auto empty = read_v<std::optional<Strings>>("[]");
  // An explicit [] is a present list without elements, distinct from none. The inner check must
  // hold before the double dereference below.
  ASSERT_TRUE(empty.has_value() && empty->has_value());
  EXPECT_TRUE((*empty)->empty());
}

}  // namespace
}  // namespace qx::core::yaml::kit_test
