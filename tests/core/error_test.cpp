/*
 * Checks how CoreError describes itself and how ErrorChain turns stacked messages into a printed
 * report. An error made by one of the CoreError factories can enter a chain through
 * ErrorChain::from, which adds its cause as a further link. Each context() call then puts a new
 * message on top, and render() prints from the outermost message down to the root.
 */
#include "core/error.hpp"
#include "core/error_chain.hpp"

#include <gtest/gtest.h>

namespace qx::core {
namespace {

TEST(CoreError, DisplayTexts) {
  struct Case {
    CoreError err;
    const char* text;
  } cases[] = {
      {CoreError::validation("bad"), "Validation error: bad"},
      {CoreError::validation(""), "Validation error: "},
      {CoreError::computation("x"), "Computation error: x"},
      {CoreError::not_implemented("y"), "Not implemented: y"},
      {CoreError::root_file("z"), "ROOT file error: z"},
      {CoreError::xml("w"), "XML error: w"},
      {CoreError::json(JsonError{"expected value", 1, 3}), "JSON error: expected value at line 1 column 3"},
      {CoreError::json(JsonError{"missing field `a`", 0, 0}), "JSON error: missing field `a`"},
      {CoreError::io(IoError{"No such file or directory (os error 2)", 2}),
       "I/O error: No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.err.to_string(), c.text) << c.text;
}

TEST(CoreError, CauseOnlyForWrappedErrors) {
  EXPECT_FALSE(CoreError::validation("a").cause().has_value());
  auto io = CoreError::io(IoError::from_errno(2));
  // Stops the test here if the cause is absent, since the next line dereferences the optional.
  ASSERT_TRUE(io.cause().has_value());
  EXPECT_EQ(*io.cause(), "No such file or directory (os error 2)");
}

TEST(ErrorChain, RenderLayouts) {
  // With a single link there is no "Caused by" section at all.
  EXPECT_EQ(ErrorChain("top").render(), "Error: top\n");
  // One cause is indented but not numbered; numbering starts with two, as the next case shows.
  auto one = ErrorChain("inner").context("outer");
  EXPECT_EQ(one.render(), "Error: outer\n\nCaused by:\n    inner\n");
  auto two = ErrorChain("root cause").context("middle").context("outer");
  EXPECT_EQ(two.render(), "Error: outer\n\nCaused by:\n    0: middle\n    1: root cause\n");
  // The wrapped I/O error supplies two links, its prefixed display text and its bare message, so
  // one context() makes three levels.
  auto io = ErrorChain::from(CoreError::io(IoError{"denied", 13})).context("reading x");
  EXPECT_EQ(io.render(), "Error: reading x\n\nCaused by:\n    0: I/O error: denied\n    1: denied\n");
  // Names quoted from input files keep no escape sequence; line breaks stay.
  auto named = ErrorChain("channel 'a\x1b]2;t\x07'\nsecond line").context("sample '\x1b[2J'");
  // Bytes 0x1b and 0x07 come out as the visible text \x1b and \x07, so a terminal does not act on
  // them. The line after the kept break gets no indent.
  EXPECT_EQ(named.render(), "Error: sample '\\x1b[2J'\n\nCaused by:\n    channel 'a\\x1b]2;t\\x07'\nsecond line\n");
}

const IoError kDenied{"Permission denied (os error 13)", 13};

TEST(CoreError, DebugForms) {
  EXPECT_EQ(CoreError::validation("bad\n").debug(), "Validation(\"bad\\n\")");
  EXPECT_EQ(CoreError::validation("bad").debug_expanded(), "Validation(\n    \"bad\",\n)");
  EXPECT_EQ(CoreError::io(IoError::from_errno(2)).debug(),
            "Io(Os { code: 2, kind: NotFound, message: \"No such file or directory\" })");
  EXPECT_EQ(CoreError::io(IoError{"stream did not contain valid UTF-8", 0}).debug(),
            "Io(Custom { kind: Other, error: \"stream did not contain valid UTF-8\" })");
  EXPECT_EQ(CoreError::json(JsonError{"x", 0, 0}).debug_expanded(), "Json(\n    Error(\"x\", line: 0, column: 0),\n)");
  EXPECT_EQ(CoreError::io(IoError::from_errno(2)).debug_expanded(),
            "Io(\n"
            "    Os {\n"
            "        code: 2,\n"
            "        kind: NotFound,\n"
            "        message: \"No such file or directory\",\n"
            "    },\n"
            ")");
}

TEST(CoreError, JsonErrorCauseAndIndexOrder) {
  const auto e = CoreError::json(JsonError{"expected `,` or `]`", 3, 9});
  EXPECT_EQ(e.cause(), "expected `,` or `]` at line 3 column 9");
  const CoreError::Kind kinds[] = {
      CoreError::io(kDenied).kind(),     CoreError::json(JsonError{}).kind(),   CoreError::validation("").kind(),
      CoreError::computation("").kind(), CoreError::not_implemented("").kind(), CoreError::root_file("").kind(),
      CoreError::xml("").kind()};
  // The bound must match the length of kinds, so a new kind needs both a new entry and a higher
  // bound.
  for (int i = 0; i < 7; ++i) EXPECT_EQ(static_cast<int>(kinds[i]), i);
}

}  // namespace
}  // namespace qx::core
