/*
 * Writes colours as SVG text and supplies the colour lists and the diverging map. Alpha picks the
 * text form: hex digits when opaque, rgba otherwise. Palettes are parsed from hex literals on
 * every call, while the diverging map mixes channels as numbers.
 */
#include "viz_render/color.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "core/number_text.hpp"

namespace qx::viz_render {

void append_svg_color(std::string& out, Color c) {
  if (std::fabs(c.alpha - 1.0) < 1e-6) {
    static constexpr char kHex[] = "0123456789abcdef";
    // Each channel splits into its high and low four bits, so 0x4e gives '4' then 'e'. The array
    // has no terminating zero, hence the explicit length in the append.
    const char text[7] = {'#',           kHex[c.r >> 4], kHex[c.r & 15], kHex[c.g >> 4], kHex[c.g & 15], kHex[c.b >> 4],
                          kHex[c.b & 15]};
    out.append(text, 7);
    return;
  }
  out += "rgba(";
  out += std::to_string(c.r);
  out += ',';
  out += std::to_string(c.g);
  out += ',';
  out += std::to_string(c.b);
  out += ',';
  core::append_fixed(out, c.alpha, 3);
  out += ')';
}

std::string format_svg_color(Color c) {
  std::string out;
  append_svg_color(out, c);
  return out;
}

// A text without a reading becomes black, so a mistyped palette entry shows up as black and not as
// an error.
Color color_from_text(std::string_view text) { return Color::from_hex(text).value_or(kBlack); }

namespace {

std::vector<Color> parse_all(std::initializer_list<std::string_view> texts) {
  std::vector<Color> out;
  out.reserve(texts.size());
  for (std::string_view t : texts) out.push_back(color_from_text(t));
  return out;
}

}  // namespace

std::vector<Color> palette_colors(std::string_view name) {
  if (name == "tableau10") {
    return parse_all(
        {"#4e79a7", "#f28e2b", "#e15759", "#76b7b2", "#59a14f", "#edc948", "#b07aa1", "#ff9da7", "#9c755f", "#bab0ab"});
  }
  if (name == "atlas_wong") {
    return parse_all({"#0072b2", "#d55e00", "#56b4e9", "#e69f00", "#f0e442", "#009e73", "#cc79a7"});
  }
  if (name == "cms_petroff6") {
    return parse_all({"#5790fc", "#f89c20", "#e42536", "#964a8b", "#9c9ca1", "#7a21dd"});
  }
  return parse_all(
      {"#4C78A8", "#F58518", "#54A24B", "#E45756", "#72B7B2", "#EECA3B", "#B279A2", "#FF9DA6", "#9D755D", "#BAB0AC"});
}

Color diverging_color(double value) {
  // NaN has no place on the map; it is drawn as the map's centre.
  const double v = std::isnan(value) ? 0.0 : std::clamp(value, -1.0, 1.0);
  // Zero picks the red end, but its weight t is then 0 and the result is white.
  const Color end = v < 0.0 ? rgb(0x21, 0x66, 0xac) : rgb(0xb2, 0x18, 0x2b);
  const double t = v < 0.0 ? -v : v;
  auto mix = [t](std::uint8_t channel) {
    // For -0.5 the red channel is 33 * 0.5 + 127.5 = 144, and the whole colour #90b3d6.
    const double c = std::round(static_cast<double>(channel) * t + 255.0 * (1.0 - t));
    return static_cast<std::uint8_t>(std::clamp(c, 0.0, 255.0));
  };
  return Color{mix(end.r), mix(end.g), mix(end.b), end.alpha * t + 1.0 * (1.0 - t)};
}

}  // namespace qx::viz_render
