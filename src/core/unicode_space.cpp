// Lenient Unicode white space; see unicode_space.hpp.
#include "core/unicode_space.hpp"

#include "core/text_utf8.hpp"

namespace qx::core {

namespace {

// Length of the white-space character that ends `text`, or 0.
std::size_t trailing_space_length(std::string_view text) {
  // Step back over continuation bytes to the start of the last sequence.
  for (std::size_t n = 1; n <= 4 && n <= text.size(); ++n) {
    // In a text ending with the bytes C2 A0, n = 1 sees A0, a continuation byte, and n = 2 sees
    // C2, whose sequence is then decoded forwards.
    const auto b = static_cast<unsigned char>(text[text.size() - n]);
    if ((b & 0xC0) == 0x80) continue;
    const std::size_t len = leading_space_length(text.substr(text.size() - n));
    // The sequence must reach exactly to the end. A space followed by a stray continuation byte
    // gives len 1 at n = 2, so nothing is trimmed.
    return len == n ? n : 0;
  }
  return 0;
}

}  // namespace

std::pair<char32_t, std::size_t> decode_utf8_char(std::string_view s) {
  // Failure is told by the length alone: a NUL byte also has code point 0, but its length is 1.
  if (s.empty()) return {0, 0};
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return {b0, 1};
  std::size_t n = 0;
  char32_t cp = 0;
  if ((b0 & 0xE0) == 0xC0) {
    n = 2;
    cp = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    n = 3;
    cp = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    n = 4;
    cp = b0 & 0x07;
  } else {
    return {0, 0};
  }
  if (s.size() < n) return {0, 0};
  for (std::size_t i = 1; i < n; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if ((b & 0xC0) != 0x80) return {0, 0};
    // Each continuation byte adds six bits: E2 80 83 goes from 0x2 to 0x80 to 0x2003.
    cp = (cp << 6) | (b & 0x3F);
  }
  return {cp, n};
}

std::size_t leading_space_length(std::string_view text) {
  if (text.empty()) return 0;
  const auto [cp, n] = decode_utf8_char(text);
  return n != 0 && is_unicode_white_space(cp) ? n : 0;
}

std::string_view trim_unicode_lenient(std::string_view text) {
  while (const std::size_t n = leading_space_length(text)) text.remove_prefix(n);
  while (const std::size_t n = trailing_space_length(text)) text.remove_suffix(n);
  return text;
}

std::vector<std::string> split_unicode_space(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    if (const std::size_t n = leading_space_length(text.substr(i))) {
      if (i > start) out.emplace_back(text.substr(start, i - start));
      i += n;
      start = i;
    } else {
      // Stepping by one byte is enough, since a continuation byte never decodes as the start of a
      // character and so cannot cause a split inside one.
      ++i;
    }
  }
  if (i > start) out.emplace_back(text.substr(start, i - start));
  return out;
}

}  // namespace qx::core
