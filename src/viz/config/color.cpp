/*
 * Converts six hexadecimal digits, with or without a leading "#", into an opaque colour, giving
 * none for other text.
 */
#include "viz/config/color.hpp"

namespace qx::viz {

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<Color> Color::from_hex(std::string_view text) {
  if (!text.empty() && text.front() == '#') text.remove_prefix(1);
  if (text.size() != 6) return std::nullopt;
  std::uint8_t channels[3] = {};
  for (std::size_t i = 0; i < 3; ++i) {
    const int high = hex_digit(text[2 * i]);
    const int low = hex_digit(text[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    // The first digit of a pair counts sixteens: "1D" is 16 * 1 + 13 = 29, so "#1D4ED8" gives 29,
    // 78, 216.
    channels[i] = static_cast<std::uint8_t>(16 * high + low);
  }
  return Color{channels[0], channels[1], channels[2], 1.0};
}

}  // namespace qx::viz
