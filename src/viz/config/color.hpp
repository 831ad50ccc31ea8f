// The colour of the plot configuration: 8-bit red, green and blue and an
// opacity, read from hexadecimal text.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace qx::viz {

struct Color {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
  double alpha = 1.0;

  bool operator==(const Color&) const = default;

  // Drops one leading "#", then reads three pairs of hexadecimal digits (of
  // either case) as red, green and blue; opaque. None for any other text
  // ("#GG0000", "#F00", "#1D4ED8FF", a sign, a blank): read as a colour it
  // would be drawn in one it does not name.
  static std::optional<Color> from_hex(std::string_view text);
};

}  // namespace qx::viz
