// The YAML loader: scalar styles, core-schema resolution, tags, anchors and
// aliases, positions, syntax errors and the depth and alias-expansion limits.
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "core/yaml/core_schema.hpp"
#include "core/yaml/loader.hpp"

namespace qx::core::yaml {
namespace {

// On failure the check is recorded and a default-constructed Value is returned, so a test that
// looks up keys afterwards depends on its text having loaded.
Value load_ok(std::string_view text) {
  auto v = load_yaml(text);
  EXPECT_TRUE(v.has_value()) << text << ": " << (v ? "" : v.error().to_string());
  return v ? std::move(*v) : Value();
}

// Gives the message without the error's kind, which is checked here for all callers. Text that
// loads unexpectedly yields "", which then fails the caller's comparison too.
std::string load_error(std::string_view text) {
  auto v = load_yaml(text);
  EXPECT_FALSE(v.has_value()) << text;
  if (v) return "";
  EXPECT_EQ(v.error().kind(), CoreError::Kind::Validation) << text;
  return v.error().payload_text();
}

TEST(YamlCoreSchema, PlainScalarResolution) {
  const double inf = std::numeric_limits<double>::infinity();
  // Whole numbers that are not negative resolve to unsigned, even -0; negative ones to signed.
  // Decimals outside both 64-bit ranges become reals, so 18446744073709551616 is floating, but a
  // hexadecimal number that is too large stays text. A leading zero does not mean octal: 017 is
  // 17, while 0o17 is 8 + 7 = 15. Only certain capitalisations count, so nULL and .iNf are
  // strings.
  struct Case {
    const char* text;
    Value expected;
  } cases[] = {
      {"", Value::null()},
      {"~", Value::null()},
      {"null", Value::null()},
      {"Null", Value::null()},
      {"NULL", Value::null()},
      {"nULL", Value::string("nULL")},
      {"true", Value::boolean(true)},
      {"True", Value::boolean(true)},
      {"FALSE", Value::boolean(false)},
      {"yes", Value::string("yes")},
      {"0", Value::unsigned_integer(0)},
      {"-0", Value::unsigned_integer(0)},
      {"+5", Value::unsigned_integer(5)},
      {"017", Value::unsigned_integer(17)},
      {"-7", Value::integer(-7)},
      {"18446744073709551615", Value::unsigned_integer(18446744073709551615ull)},
      {"-9223372036854775808", Value::integer(std::numeric_limits<std::int64_t>::min())},
      {"18446744073709551616", Value::floating(18446744073709551616.0)},
      {"-9223372036854775809", Value::floating(-9223372036854775809.0)},
      {"0x1F", Value::unsigned_integer(31)},
      {"0xffffffffffffffff", Value::unsigned_integer(18446744073709551615ull)},
      {"0x10000000000000000", Value::string("0x10000000000000000")},
      {"0x", Value::string("0x")},
      {"0X1F", Value::string("0X1F")},
      {"0o17", Value::unsigned_integer(15)},
      {"0o8", Value::string("0o8")},
      {"0b101", Value::string("0b101")},
      {"1_000", Value::string("1_000")},
      {"1.5", Value::floating(1.5)},
      {"+1.5", Value::floating(1.5)},
      {"1.", Value::floating(1.0)},
      {".5", Value::floating(0.5)},
      {"-.5e1", Value::floating(-5.0)},
      {"1e3", Value::floating(1000.0)},
      {"1E-2", Value::floating(0.01)},
      {"1e999", Value::floating(inf)},
      {"1e", Value::string("1e")},
      {".", Value::string(".")},
      {".inf", Value::floating(inf)},
      {"+.Inf", Value::floating(inf)},
      {"-.INF", Value::floating(-inf)},
      {".iNf", Value::string(".iNf")},
      {"inf", Value::string("inf")},
      {"nan", Value::string("nan")},
      {"-.nan", Value::string("-.nan")},
      {"1.2.3", Value::string("1.2.3")},
  };
  for (const auto& c : cases) EXPECT_EQ(resolve_plain_scalar(c.text), c.expected) << '"' << c.text << '"';
  // NaN compares unequal to itself, so these spellings cannot be rows of the table above.
  for (const char* text : {".nan", ".NaN", ".NAN"}) {
    const Value v = resolve_plain_scalar(text);
    // This has to stop the test, because the next line dereferences the pointer.
    ASSERT_NE(v.as_float(), nullptr) << text;
    EXPECT_TRUE(std::isnan(*v.as_float())) << text;
  }
}

TEST(YamlLoader, QuotedAndBlockScalarsAreStringsAndEmptyPlainIsNull) {
  // The literal block keeps the break between a and b, the folded one turns it into a space, and
  // both keep one final newline.
  const Value v = load_ok(
      "plain: 123\n"
      "single: '123'\n"
      "double: \"true\"\n"
      "quoted_null: '~'\n"
      "empty_quoted: ''\n"
      "empty_plain:\n"
      "literal: |\n  a\n  b\n"
      "folded: >\n  a\n  b\n"
      "float: 1.50\n");
  EXPECT_EQ(*v.find("plain"), Value::unsigned_integer(123));
  EXPECT_EQ(*v.find("single"), Value::string("123"));
  EXPECT_EQ(*v.find("double"), Value::string("true"));
  EXPECT_EQ(*v.find("quoted_null"), Value::string("~"));
  EXPECT_EQ(*v.find("empty_quoted"), Value::string(""));
  EXPECT_EQ(*v.find("empty_plain"), Value::null());
  EXPECT_EQ(*v.find("literal"), Value::string("a\nb\n"));
  EXPECT_EQ(*v.find("folded"), Value::string("a b\n"));
  // The text as written stays available to readers that want it.
  EXPECT_EQ(*v.find("float"), Value::floating(1.5));
  EXPECT_EQ(v.find("float")->scalar_text(), "1.50");
}

TEST(YamlLoader, EmptyDocumentsAreNull) {
  EXPECT_EQ(load_ok(""), Value::null());
  EXPECT_EQ(load_ok("# only a comment\n"), Value::null());
  // Here the markers open and close a document explicitly, but with no node inside it still reads
  // as null.
  EXPECT_EQ(load_ok("---\n...\n"), Value::null());
}

TEST(YamlLoader, MappingKeepsDocumentOrderAndDuplicates) {
  // The question mark introduces an explicit key, which lets the sequence [k] be a key. Both b
  // entries stay in the mapping, so it has four entries, while a lookup by name has to choose one
  // of them.
  const Value v = load_ok("b: 1\na: 2\nb: 3\n? [k]\n: 4\n");
  const Mapping& m = *v.as_mapping();
  ASSERT_EQ(m.size(), 4u);
  EXPECT_EQ(m[0].key, Value::string("b"));
  EXPECT_EQ(m[1].key, Value::string("a"));
  EXPECT_EQ(m[2].key, Value::string("b"));
  EXPECT_EQ(m[3].key, Value::sequence({Value::string("k")}));
  EXPECT_EQ(*v.find("b"), Value::unsigned_integer(3));  // the last one
  EXPECT_EQ(v.find("zz"), nullptr);
}

TEST(YamlLoader, PositionsAreOneBased) {
  // A collection starts at its first character: the block sequence at its first dash, column 3,
  // and an item after its dash, column 5. On the third line the bracket is at column 5, the brace
  // at 9 and v at 13.
  const Value v = load_ok("top:\n  - x\n  - [1, {k: v}]\n");
  EXPECT_EQ(v.position(), (Position{1, 1}));
  const Value& seq = *v.find("top");
  EXPECT_EQ(seq.position(), (Position{2, 3}));
  const Sequence& items = *seq.as_sequence();
  EXPECT_EQ(items[0].position(), (Position{2, 5}));
  EXPECT_EQ(items[1].position(), (Position{3, 5}));
  const Sequence& inner = *items[1].as_sequence();
  EXPECT_EQ(inner[1].position(), (Position{3, 9}));
  EXPECT_EQ(inner[1].as_mapping()->at(0).value.position(), (Position{3, 13}));
}

TEST(YamlLoader, Tags) {
  // A local tag is kept beside the value and does not change how it resolves: plain 3 stays a
  // number, quoted '3' a string. Core tags decide the kind instead and override the quoting, so
  // !!int '0x10' is 16, and a lone ! makes 12 a string. The binary tag is kept in its long form,
  // with the text left undecoded.
  const Value v = load_ok(
      "local: !Name 3\n"
      "quoted: !Name '3'\n"
      "seq: !Seq [1]\n"
      "map: !Map {a: 1}\n"
      "str: !!str 123\n"
      "float: !!float 1\n"
      "int: !!int '0x10'\n"
      "nonspecific: ! 12\n"
      "stdseq: !!seq [1]\n"
      "binary: !!binary aGk=\n");
  // Takes its argument by value, so the tag is set on a copy that is then returned.
  auto tagged = [](Value x, const char* tag) {
    x.set_tag(tag);
    return x;
  };
  EXPECT_EQ(*v.find("local"), tagged(Value::unsigned_integer(3), "!Name"));
  EXPECT_EQ(*v.find("quoted"), tagged(Value::string("3"), "!Name"));
  EXPECT_EQ(*v.find("seq"), tagged(Value::sequence({Value::unsigned_integer(1)}), "!Seq"));
  EXPECT_EQ(v.find("map")->tag(), std::optional<std::string>("!Map"));
  EXPECT_EQ(*v.find("str"), Value::string("123"));
  EXPECT_EQ(*v.find("float"), Value::floating(1.0));
  EXPECT_EQ(*v.find("int"), Value::unsigned_integer(16));
  EXPECT_EQ(*v.find("nonspecific"), Value::string("12"));
  EXPECT_EQ(*v.find("stdseq"), Value::sequence({Value::unsigned_integer(1)}));
  EXPECT_EQ(*v.find("binary"), tagged(Value::string("aGk="), "tag:yaml.org,2002:binary"));
}

TEST(YamlLoader, AnchorsAndAliasesAreCopies) {
  // An alias takes the anchor's meaning at the point where it stands: b is read while x still
  // names the mapping, c after x has been set to 5.
  const Value v = load_ok("a: &x {k: [1, two]}\nb: *x\ns: &y word\nt: *y\na2: &x 5\nc: *x\n");
  EXPECT_EQ(*v.find("b"), *v.find("a"));
  EXPECT_EQ(*v.find("t"), Value::string("word"));
  EXPECT_EQ(*v.find("c"), Value::unsigned_integer(5));  // a redefined anchor names the new value
}

TEST(YamlLoader, Errors) {
  struct Case {
    const char* yaml;
    const char* message;
  } cases[] = {
      {"a: b: c\n", "mapping values are not allowed in this context at line 1 column 5"},
      {"a: [1, 2\n",
       "did not find expected ',' or ']' at line 2 column 1, while parsing a flow sequence at line 1 column 4"},
      {"a: 'open\n",
       "found unexpected end of stream at line 2 column 1, "
       "while scanning a quoted scalar at line 1 column 4"},
      {"a: \xff\n", "invalid leading UTF-8 octet at line 1 column 4"},
      {"x: 1\nb: *nope\n", "unknown anchor `nope` at line 2 column 4"},
      {"&a [1, *a]\n", "recursive alias `*a` at line 1 column 8"},
      {"a\n---\nb\n", "more than one YAML document at line 2 column 1"},
      {"v: !!int abc\n", "the value `abc` does not fit the tag !!int at line 1 column 4"},
      {"v: !!bool 1\n", "the value `1` does not fit the tag !!bool at line 1 column 4"},
      {"v: !!map [1]\n", "the tag !!map does not fit a sequence at line 1 column 4"},
      {"v: !!seq x\n", "the tag !!seq does not fit a scalar at line 1 column 4"},
  };
  for (const auto& c : cases) EXPECT_EQ(load_error(c.yaml), c.message) << c.yaml;
}

TEST(YamlLoader, NestingDepthIsBounded) {
  // The empty innermost sequence counts as a level, so 256 brackets are just allowed and the
  // 257th, at column 257, is refused.
  const std::string ok = std::string(kMaxYamlDepth, '[') + std::string(kMaxYamlDepth, ']');
  EXPECT_TRUE(load_yaml(ok).has_value());
  const std::size_t deep = kMaxYamlDepth + 1;
  EXPECT_EQ(load_error(std::string(deep, '[') + std::string(deep, ']')),
            "nesting deeper than 256 levels at line 1 column 257");
  // Far deeper input fails the same way, without exhausting anything.
  EXPECT_FALSE(load_yaml(std::string(100000, '[')).has_value());
}

TEST(YamlLoader, AliasExpansionIsBounded) {
  // Nine levels of nine aliases each would expand to 9^9 values.
  std::string bomb = "a: &a [x, x, x, x, x, x, x, x, x]\n";
  // Each line holds nine aliases of the line before, so the scalars grow as 9, 81, 729 and so on:
  // 9^6 = 531441 under f, but 9^7 = 4782969 under g, which is past the limit of a million.
  for (char level = 'b'; level <= 'i'; ++level) {
    const char prev = static_cast<char>(level - 1);
    bomb += std::string(1, level) + ": &" + level + " [";
    for (int i = 0; i < 9; ++i) bomb += std::string(i ? ", *" : "*") + prev;
    bomb += "]\n";
  }
  EXPECT_TRUE(load_error(bomb).starts_with("alias expansion exceeds the limit of 1000000 values at line "));

  // Few aliases of one long text.
  std::string wide = "s: &s " + std::string(2u << 20, 'x') + "\nl: [";
  // Each alias copies 2u << 20 = 2097152 bytes. Thirty-two copies make exactly 67108864 and forty
  // make 83886080, so the byte limit trips although the number of values is tiny.
  for (int i = 0; i < 40; ++i) wide += i ? ", *s" : "*s";
  wide += "]\n";
  EXPECT_TRUE(load_error(wide).starts_with("alias expansion exceeds the limit of 67108864 bytes at line 2 column "));

  // Ordinary reuse stays well inside the budget.
  EXPECT_TRUE(load_yaml("base: &b {x: 1, y: 2}\nuse: [*b, *b, *b]\n").has_value());
}

TEST(YamlLoader, ScalarsAsWrittenKeepTextStyleAndTag) {
  LoadOptions options;
  // With this option scalars are not resolved: 007 and ~ stay text, and a core tag such as !!bool
  // is recorded rather than applied.
  options.scalars_as_written = true;
  auto doc =
      load_yaml_document("a: 007\nb: !!bool |-\n  true\nc: 'x'\nd: \"y\"\ne: >\n  z\nf: !!map {k: ~}\n", options);
  ASSERT_TRUE(doc.has_value()) << doc.error().to_string();
  EXPECT_TRUE(doc->has_document);
  // Stream start and end are not counted: document start and end, the two
  // mappings' starts and ends, six keys, five scalar values and the two
  // scalars inside f.
  EXPECT_EQ(doc->events, 2u + 4u + 6u + 5u + 2u);
  const Value& root = doc->root;
  // The |- header strips the final newline, giving "true", while > keeps it, giving "z\n".
  const struct {
    const char* key;
    const char* text;
    ScalarStyle style;
    std::optional<std::string> tag;
  } rows[] = {
      {"a", "007", ScalarStyle::Plain, std::nullopt},
      {"b", "true", ScalarStyle::Literal, "tag:yaml.org,2002:bool"},
      {"c", "x", ScalarStyle::SingleQuoted, std::nullopt},
      {"d", "y", ScalarStyle::DoubleQuoted, std::nullopt},
      {"e", "z\n", ScalarStyle::Folded, std::nullopt},
  };
  for (const auto& row : rows) {
    const Value& v = *root.find(row.key);
    // as_string yields a null pointer for other kinds; the fallback text turns that into an
    // ordinary mismatch instead of a null dereference.
    EXPECT_EQ(v.as_string() ? *v.as_string() : "(not a string)", row.text) << row.key;
    EXPECT_EQ(v.style(), row.style) << row.key;
    EXPECT_EQ(v.tag(), row.tag) << row.key;
  }
  EXPECT_EQ(root.find("f")->tag(), std::optional<std::string>("tag:yaml.org,2002:map"));
  EXPECT_EQ(root.find("f")->find("k")->scalar_text(), "~");
  // The resolving loader records styles too.
  EXPECT_EQ(load_ok("k: '1'\n").find("k")->style(), ScalarStyle::SingleQuoted);
}

TEST(YamlLoader, AliasesCountWithTheDepthTheyCopy) {
  // Each anchor nests the previous one once more: the copies, not the text,
  // go deeper than the limit.
  std::string chain = "a0: &a0 [x]\n";
  for (std::size_t i = 1; i <= kMaxYamlDepth; ++i) {
    chain += "a" + std::to_string(i) + ": &a" + std::to_string(i) + " [*a" + std::to_string(i - 1) + "]\n";
  }
  EXPECT_TRUE(load_error(chain).starts_with("nesting deeper than 256 levels at line 256 column "));
}

TEST(YamlLoader, EveryTruncatedPrefixLoadsOrFailsCleanly) {
  // Holds an anchor, an alias, both quoting styles, an escape, a tag, a literal block and an
  // explicit key, so the cuts fall inside many different constructs.
  const std::string doc = "a: &x {k: [1, 'two', \"th\\tree\"]}\nb: *x\nc: !T |\n  text\n? [k]\n: - 0x1F\n  - .inf\n";
  ASSERT_TRUE(load_yaml(doc).has_value());
  // Starts at the empty prefix and stops one byte short of the whole, which is checked above. A
  // prefix may load with a different value; only the kind of a failure is fixed. Since the view
  // has no terminator at its end, the loader must go by its length.
  for (std::size_t n = 0; n < doc.size(); ++n) {
    auto v = load_yaml(std::string_view(doc).substr(0, n));
    if (!v) {
      EXPECT_EQ(v.error().kind(), CoreError::Kind::Validation) << n;
    }
  }
}

}  // namespace
}  // namespace qx::core::yaml
