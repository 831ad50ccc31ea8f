// The value readers: integers, floats, log levels, NAME=VALUE and shards,
// each with its exact failure reason.
#include <gtest/gtest.h>

#include <cmath>

#include "cli/grammar/values.hpp"

namespace qx::cli {
namespace {

// A null error marks a text that must be accepted. On the other rows value is a filler and is not
// compared.
struct UnsignedCase {
  const char* text;
  std::uint64_t value;
  const char* error;
};

TEST(ValueReaders, UnsignedIntegers) {
  // 18446744073709551615 is 2^64 - 1, the largest value that fits, and the next row is one more.
  // Leading zeros do not mean octal. A lone "+" is reported as empty, while "-7" fails on its sign
  // and not on its range.
  const UnsignedCase cases[] = {
      {"0", 0, nullptr},
      {"+7", 7, nullptr},
      {"007", 7, nullptr},
      {"18446744073709551615", 18446744073709551615ull, nullptr},
      {"18446744073709551616", 0, "number too large to fit in target type"},
      {"99999999999999999999", 0, "number too large to fit in target type"},
      {"", 0, "cannot parse integer from empty string"},
      {"+", 0, "cannot parse integer from empty string"},
      {"-7", 0, "invalid digit found in string"},
      {"7.0", 0, "invalid digit found in string"},
      {" 8", 0, "invalid digit found in string"},
      {"++1", 0, "invalid digit found in string"},
      {"1e3", 0, "invalid digit found in string"},
  };
  for (const auto& c : cases) {
    auto r = read_unsigned(c.text);
    if (c.error) {
      // ASSERT leaves the test at the first wrong result, so error() is not read from a value that
      // holds none.
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error(), c.error) << c.text;
    } else {
      ASSERT_TRUE(r) << c.text;
      EXPECT_EQ(*r, c.value) << c.text;
    }
  }
}

TEST(ValueReaders, Floats) {
  // A number too large for a double, such as 1e400, becomes infinity and is not an error.
  const std::pair<const char*, double> good[] = {
      {"1e-3", 0.001}, {"+0.5", 0.5}, {"-2e-1", -0.2}, {"13", 13.0},        {"1.", 1.0},
      {".5", 0.5},     {"1E5", 1e5},  {"-0", -0.0},    {"1e400", INFINITY},
  };
  for (const auto& [text, value] : good) {
    auto r = read_float(text);
    ASSERT_TRUE(r) << text;
    // The comparison is exact, so the reader must give the same double as the literal. It cannot
    // tell -0.0 from 0.0, which compare equal.
    EXPECT_EQ(*r, value) << text;
  }
  for (const char* text : {"inf", "INF", "+Infinity", "-inf"}) {
    auto r = read_float(text);
    ASSERT_TRUE(r) << text;
    EXPECT_TRUE(std::isinf(*r)) << text;
  }
  // isinf accepts both signs, so the sign is checked here.
  EXPECT_LT(*read_float("-inf"), 0.0);
  // NaN is unequal to itself, so isnan replaces the comparison; value() throws if the text was
  // refused.
  for (const char* text : {"nan", "NaN", "-nan"}) EXPECT_TRUE(std::isnan(read_float(text).value())) << text;
  // Many of these would get through a plain strtod: it skips the leading blank, reads 0x10 as 16,
  // and stops early in "1,5" and "infinit" with part of the text unread. The reader must use the
  // whole text.
  const std::pair<const char*, const char*> bad[] = {
      {"", "cannot parse float from empty string"},
      {" 1", "invalid float literal"},
      {"1 ", "invalid float literal"},
      {"abc", "invalid float literal"},
      {"1e", "invalid float literal"},
      {"+", "invalid float literal"},
      {".", "invalid float literal"},
      {"0x10", "invalid float literal"},
      {"1,5", "invalid float literal"},
      {"infinit", "invalid float literal"},
  };
  for (const auto& [text, reason] : bad) {
    auto r = read_float(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error(), reason) << text;
  }
}

TEST(ValueReaders, LogLevels) {
  using core::log::Level;
  // Names match in any case. Numbers may have a plus sign or leading zeros, and a higher number
  // means more output: 1 is Error, 5 is Trace.
  const std::pair<const char*, Level> good[] = {
      {"3", Level::Info},    {"+3", Level::Info}, {"03", Level::Info}, {"INFO", Level::Info}, {"warn", Level::Warn},
      {"WARN", Level::Warn}, {"2", Level::Warn},  {"1", Level::Error}, {"5", Level::Trace},   {"Debug", Level::Debug},
  };
  for (const auto& [text, level] : good) EXPECT_EQ(read_log_level(text).value(), level) << text;
  // 0 and 6 lie just outside the range. The message is the same for a bad number, an unknown name
  // and an empty text.
  for (const char* text : {"0", "6", "off", "verbose", ""}) {
    auto r = read_log_level(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(
        r.error(),
        "error parsing level: expected one of \"error\", \"warn\", \"info\", \"debug\", \"trace\", or a number 1-5");
  }
}

TEST(ValueReaders, NameValuePairs) {
  EXPECT_EQ(read_name_value("mu=1.5").value(), (NameValue{"mu", 1.5}));
  // Blanks around both the name and the value are dropped.
  EXPECT_EQ(read_name_value(" mu = 1.5 ").value(), (NameValue{"mu", 1.5}));
  // The bytes are U+00A0 and U+3000 in UTF-8, so trimming has to work on code points and not on
  // single bytes.
  EXPECT_EQ(read_name_value("\xC2\xA0mu\xE3\x80\x80=-2e-1").value(), (NameValue{"mu", -0.2}));  // Unicode blanks
  EXPECT_TRUE(std::isinf(read_name_value("mu=inf").value().value));
  EXPECT_TRUE(std::isnan(read_name_value("mu=nan").value().value));
  // The first "=" splits the text, so "mu=1=2" has the value "1=2", which is no float. The name is
  // checked for emptiness after trimming, while the message quotes the value as typed, blank
  // included.
  const std::pair<const char*, const char*> bad[] = {
      {"mu", "expected NAME=VALUE"},
      {"=1", "expected NAME=VALUE (NAME is empty)"},
      {"  =1", "expected NAME=VALUE (NAME is empty)"},
      {"mu=", "invalid VALUE '': cannot parse float from empty string"},
      {"mu=abc", "invalid VALUE 'abc': invalid float literal"},
      {"mu=1=2", "invalid VALUE '1=2': invalid float literal"},
      {"mu= x", "invalid VALUE ' x': invalid float literal"},
  };
  for (const auto& [text, reason] : bad) {
    auto r = read_name_value(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error(), reason) << text;
  }
}

TEST(ValueReaders, Shards) {
  // The index counts from zero, so a total of 4 allows 0 to 3.
  EXPECT_EQ(read_shard("0/4").value(), (Shard{0, 4}));
  EXPECT_EQ(read_shard("3/4").value(), (Shard{3, 4}));
  EXPECT_EQ(read_shard(" 3 / 4 ").value(), (Shard{3, 4}));
  EXPECT_EQ(read_shard("+1/4").value(), (Shard{1, 4}));
  // A zero total is reported before the range, so "1/0" does not complain about the index. The
  // first slash splits the text: "1/4/8" leaves "4/8" as the total, which fails on its slash.
  // Number errors name the half they came from.
  const std::pair<const char*, const char*> bad[] = {
      {"4", "expected INDEX/TOTAL (e.g. 0/4)"},
      {"4/4", "shard INDEX (4) must be < TOTAL (4)"},
      {"5/4", "shard INDEX (5) must be < TOTAL (4)"},
      {"0/0", "shard TOTAL must be > 0"},
      {"1/0", "shard TOTAL must be > 0"},
      {"1/", "invalid shard TOTAL: cannot parse integer from empty string"},
      {"-1/4", "invalid shard INDEX: invalid digit found in string"},
      {"1/4/8", "invalid shard TOTAL: invalid digit found in string"},
      {"1/99999999999999999999", "invalid shard TOTAL: number too large to fit in target type"},
  };
  for (const auto& [text, reason] : bad) {
    auto r = read_shard(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error(), reason) << text;
  }
}

TEST(ValueReaders, Utf8) {
  // The three bytes after the p are one code point, U+2080.
  EXPECT_TRUE(is_valid_utf8("p\xE2\x82\x80"));
  EXPECT_FALSE(is_valid_utf8("a\xFF"));
  EXPECT_FALSE(is_valid_utf8("\xC3"));          // truncated
  EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));  // surrogate
  // The bad byte becomes U+FFFD, EF BF BD in UTF-8, and its neighbours stay. The literal is split
  // because b is a hex digit and would otherwise be read as part of the \xFF escape.
  EXPECT_EQ(utf8_lossy("a\xFF"
                       "b"),
            "a\xEF\xBF\xBD"
            "b");
}

}  // namespace
}  // namespace qx::cli
