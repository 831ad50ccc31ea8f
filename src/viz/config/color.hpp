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

  // Drops one leading "#", then reads the first three pairs of characters
  // as red, green and blue in base 16 (an optional "+" allowed; a pair that
  // is no such number gives 0); later characters are ignored; opaque.
  // None when fewer than six characters follow the optional "#", or when one
  // of those six is not ASCII: such a text has no reading as a colour.
  static std::optional<Color> from_hex(std::string_view text);
};

}  // namespace qx::viz
