// Escaping control characters of input-file text before it reaches a terminal.
#include "core/terminal_text.hpp"

#include <gtest/gtest.h>

namespace qx::core {
namespace {

TEST(TerminalText, ControlCharactersAreEscapedAndTheRestKept) {
  struct Case {
    std::string text;
    std::string escaped;
    std::string kept;  // with LineBreaks::Keep
  };
  const Case cases[] = {
      {"plain name_1 [x]", "plain name_1 [x]", "plain name_1 [x]"},
      {"\x1b[31mred", "\\x1b[31mred", "\\x1b[31mred"},
      {"a\nb\tc\rd", "a\\nb\\tc\\rd", "a\nb\tc\\rd"},
      {std::string("nul\0end", 7), "nul\\x00end", "nul\\x00end"},
      {"del\x7f", "del\\x7f", "del\\x7f"},
      {"\xc2\x9b"
       "2J and \xc2\xa0nbsp",
       "\\u{9b}2J and \xc2\xa0nbsp", "\\u{9b}2J and \xc2\xa0nbsp"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
       "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
      {"bad \x9b byte \xc3", "bad \\x9b byte \\xc3", "bad \\x9b byte \\xc3"},
      {"back\\slash", "back\\slash", "back\\slash"},
  };
  for (const auto& c : cases) {
    // The label is the escaped form, so a failure prints no raw control characters.
    EXPECT_EQ(escape_control_characters(c.text), c.escaped) << c.escaped;
    EXPECT_EQ(escape_control_characters(c.text, LineBreaks::Keep), c.kept) << c.escaped;
  }
}

}  // namespace
}  // namespace qx::core
