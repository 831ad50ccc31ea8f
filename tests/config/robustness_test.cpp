// Damaged and hostile configuration documents: every truncated prefix and
// byte-flipped copy of a specification, deep nesting and alias bombs end in
// a reading error (or a record), never a crash or unbounded memory. Also
// built under AddressSanitizer (tests/config/asan).
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/analysis_spec.hpp"
#include "config/run_config.hpp"
#include "spec_fixture.hpp"

namespace qx::config::test {
namespace {

// A failure is one message; a record read from a damaged text is fine too.
void expect_clean(const std::string& text, const std::string& what) {
  auto spec = AnalysisSpecV0::from_yaml(text);
  if (!spec) {
    EXPECT_FALSE(spec.error().message.empty()) << what;
  }
}

TEST(ConfigRobustness, EveryTruncatedPrefix) {
  const std::string base(kBaseSpec);
  for (std::size_t n = 0; n < base.size(); ++n) expect_clean(base.substr(0, n), "prefix " + std::to_string(n));
}

TEST(ConfigRobustness, EveryByteFlipped) {
  const std::string base(kBaseSpec);
  const char replacements[] = {'\0', '\xff', '\xc3', '[', '{',  ':', '&', '*',
                               '!',  '\n',   '\t',   '"', '\'', '-', '|', '#'};
  for (std::size_t i = 0; i < base.size(); ++i) {
    for (char c : replacements) {
      std::string damaged = base;
      damaged[i] = c;
      expect_clean(damaged, "byte " + std::to_string(i) + " = " + std::to_string(static_cast<unsigned char>(c)));
    }
  }
}

TEST(ConfigRobustness, DeepNestingFailsAtTheLimit) {
  const std::size_t depth = 200;
  const struct {
    std::string text;
    const char* message;
  } rows[] = {
      {"skip: " + std::string(depth, '['), "recursion limit exceeded at line 1 column 134"},
      {"skip: " + std::string(depth, '[') + std::string(depth, ']'), "recursion limit exceeded at line 1 column 134"},
      {[&] {
         std::string s = "skip: ";
         for (std::size_t i = 0; i < depth; ++i) s += "{a: ";
         return s;
       }(),
       "recursion limit exceeded at line 1 column 515"},
      {[&] {
         // Block sequences, each item one level deeper.
         std::string s;
         for (std::size_t i = 0; i < depth; ++i) s += std::string(i, ' ') + "-\n";
         return s;
       }(),
       "recursion limit exceeded at line 129 column 129"},
  };
  for (const auto& row : rows) {
    auto spec = AnalysisSpecV0::from_yaml(row.text);
    ASSERT_FALSE(spec.has_value());
    EXPECT_EQ(spec.error().to_string(), row.message) << row.text.substr(0, 40);
  }
  // Aliases that nest their anchors go just as deep.
  std::string chain = "a0: &a0 [x]\n";
  for (int i = 1; i <= 140; ++i) {
    chain += "a" + std::to_string(i) + ": &a" + std::to_string(i) + " [*a" + std::to_string(i - 1) + "]\n";
  }
  auto spec = AnalysisSpecV0::from_yaml(chain);
  ASSERT_FALSE(spec.has_value());
  EXPECT_TRUE(spec.error().message.starts_with("recursion limit exceeded at line 128 column "))
      << spec.error().to_string();
}

TEST(ConfigRobustness, AliasBombsAreRefused) {
  // The classic: ten levels of ten aliases, 10^10 values if expanded.
  std::string laughs = "l0: &l0 [lol, lol, lol, lol, lol, lol, lol, lol, lol, lol]\n";
  for (int level = 1; level <= 10; ++level) {
    laughs += "l" + std::to_string(level) + ": &l" + std::to_string(level) + " [";
    for (int i = 0; i < 10; ++i) laughs += (i ? ", *l" : "*l") + std::to_string(level - 1);
    laughs += "]\n";
  }
  // Mappings instead of sequences, and aliases used where a record stands.
  std::string maps = "m0: &m0 {a: x, b: x, c: x, d: x}\n";
  for (int level = 1; level <= 12; ++level) {
    const std::string prev = "*m" + std::to_string(level - 1);
    maps += "m" + std::to_string(level) + ": &m" + std::to_string(level) + " {a: " + prev + ", b: " + prev +
            ", c: " + prev + ", d: " + prev + "}\n";
  }
  maps += "analysis: *m12\n";
  // A list of 202 values copied 600 times: 121,000 copies for about 800
  // parse events.
  std::string wide = "s: &s [" + std::string(1000, 'x');
  for (int i = 0; i < 200; ++i) wide += ", " + std::string(5, 'y');
  wide += "]\nl: [";
  for (int i = 0; i < 600; ++i) wide += i ? ", *s" : "*s";
  wide += "]\n";
  for (const std::string* text : {&laughs, &maps, &wide}) {
    auto spec = AnalysisSpecV0::from_yaml(*text);
    ASSERT_FALSE(spec.has_value());
    EXPECT_EQ(spec.error().to_string(), "repetition limit exceeded");
    auto run = RunConfig::from_yaml(*text);
    ASSERT_FALSE(run.has_value());
    EXPECT_EQ(run.error().to_string(), "repetition limit exceeded");
  }
}

}  // namespace
}  // namespace qx::config::test
