#include "viz/config/color.hpp"

#include <charconv>

namespace qx::viz {

namespace {

// A pair read with the standard base-16 integer parse: an optional "+",
// then only hexadecimal digits; anything else gives 0.
std::uint8_t channel(std::string_view pair) {
  if (!pair.empty() && pair.front() == '+') pair.remove_prefix(1);
  if (pair.empty()) return 0;
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(pair.data(), pair.data() + pair.size(), value, 16);
  if (ec != std::errc() || end != pair.data() + pair.size()) return 0;
  return static_cast<std::uint8_t>(value);
}

}  // namespace

std::optional<Color> Color::from_hex(std::string_view text) {
  if (!text.empty() && text.front() == '#') text.remove_prefix(1);
  if (text.size() < 6) return std::nullopt;
  for (std::size_t i = 0; i < 6; ++i) {
    if (static_cast<unsigned char>(text[i]) >= 0x80) return std::nullopt;
  }
  return Color{channel(text.substr(0, 2)), channel(text.substr(2, 2)), channel(text.substr(4, 2)), 1.0};
}

}  // namespace qx::viz
