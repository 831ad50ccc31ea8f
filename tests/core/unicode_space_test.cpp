// Lenient Unicode white space: trimming and splitting, and where the lenient
// trim parts from the strict one (text that is not well-formed UTF-8).
#include "core/unicode_space.hpp"

#include <gtest/gtest.h>

#include "core/text_utf8.hpp"

namespace qx::core {
namespace {

TEST(UnicodeSpace, TrimAndSplit) {
  EXPECT_EQ(trim_unicode_lenient("\u00a0 \t a b \u3000\n"), "a b");
  EXPECT_EQ(split_unicode_space("  Lumi\u2003alpha_syst1\n\tmu  "),
            (std::vector<std::string>{"Lumi", "alpha_syst1", "mu"}));
  EXPECT_TRUE(split_unicode_space(" \n ").empty());
  EXPECT_EQ(leading_space_length("\u2028x"), 3u);
  EXPECT_EQ(leading_space_length("x "), 0u);
  EXPECT_EQ(decode_utf8_char("\xE2\x82\xAC"), (std::pair<char32_t, std::size_t>{0x20AC, 3}));
  EXPECT_EQ(decode_utf8_char("\xE2\x82"), (std::pair<char32_t, std::size_t>{0, 0}));
}

// Well-formed text trims alike both ways; an overlong space (C0 A0) is white
// space to the lenient reading only, and a lone continuation byte is kept.
TEST(UnicodeSpace, LenientAndStrictTrims) {
  const struct {
    std::string_view text;
    std::string_view lenient;
    std::string_view strict;
  } cases[] = {
      {" a\u00a0", "a", "a"},
      {"\u3000\u3000", "", ""},
      {"\xC0\xA0" "a", "a", "\xC0\xA0" "a"},
      {"a\xC0\xA0", "a", "a\xC0\xA0"},
      {"a \x80", "a \x80", "a \x80"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trim_unicode_lenient(c.text), c.lenient) << c.text;
    EXPECT_EQ(trim_unicode(c.text), c.strict) << c.text;
  }
}

}  // namespace
}  // namespace qx::core
