// Geometry read back from a rendered document, for the layout checks: the
// text elements with the boxes their glyphs take (widths measured with the
// renderer's own faces), the clip rectangles, and which data elements are
// clipped.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "viz_render/text_measure.hpp"

namespace qx::viz_render::testing {

struct Box {
  double left = 0.0, top = 0.0, right = 0.0, bottom = 0.0;
  bool overlaps(const Box& o, double slack) const {
    return left < o.right - slack && o.left < right - slack && top < o.bottom - slack && o.top < bottom - slack;
  }
};

struct SvgText {
  double x = 0.0, y = 0.0, size = 0.0, rotation = 0.0;
  std::string anchor, baseline, fill, text;
  bool bold = false, italic = false;
  Box local;  // in the text's own frame (before rotation), about (x, y)
  Box box;    // on the canvas, the rotated local box's bounding box
};

inline std::optional<std::string> attr(const std::string& line, const std::string& name) {
  const std::string key = " " + name + "=\"";
  const auto at = line.find(key);
  if (at == std::string::npos) return std::nullopt;
  const auto start = at + key.size();
  return line.substr(start, line.find('"', start) - start);
}

inline double num(const std::string& line, const std::string& name) {
  const auto v = attr(line, name);
  return v ? std::stod(*v) : 0.0;
}

inline std::string unescape(std::string s) {
  for (const auto& [from, to] : std::initializer_list<std::pair<std::string, std::string>>{
           {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&amp;", "&"}}) {
    for (std::size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size()) s.replace(at, from.size(), to);
  }
  return s;
}

inline std::vector<std::string> lines_of(const std::string& svg) {
  std::vector<std::string> out;
  std::istringstream in(svg);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Every text element with its boxes. The glyphs of a line reach from the
// capital height above the baseline to a fifth of the size below it.
inline std::vector<SvgText> texts_of(const std::string& svg, const TextMeasurer& measurer) {
  std::vector<SvgText> out;
  for (const std::string& line : lines_of(svg)) {
    if (!line.starts_with("<text ")) continue;
    SvgText t;
    t.x = num(line, "x");
    t.y = num(line, "y");
    t.size = num(line, "font-size");
    t.anchor = attr(line, "text-anchor").value_or("start");
    t.baseline = attr(line, "dominant-baseline").value_or("auto");
    t.fill = attr(line, "fill").value_or("");
    t.bold = attr(line, "font-weight").has_value();
    t.italic = attr(line, "font-style").has_value();
    if (const auto tr = attr(line, "transform")) t.rotation = std::stod(tr->substr(7));
    const auto open = line.find('>');
    t.text = unescape(line.substr(open + 1, line.rfind("</text>") - open - 1));
    const FontFace face = t.bold ? FontFace::Bold : t.italic ? FontFace::Italic : FontFace::Regular;
    const TextMetrics m = measurer.text_width(face, t.text, t.size);
    const double shift = t.anchor == "middle" ? 0.5 * m.width : t.anchor == "end" ? m.width : 0.0;
    t.local = Box{-shift, -m.cap_height, m.width - shift, 0.2 * t.size};
    const double a = t.rotation * M_PI / 180.0;
    const double c = std::cos(a);
    const double s = std::sin(a);
    Box b{1e300, 1e300, -1e300, -1e300};
    for (double lx : {t.local.left, t.local.right}) {
      for (double ly : {t.local.top, t.local.bottom}) {
        const double px = t.x + lx * c - ly * s;
        const double py = t.y + lx * s + ly * c;
        b = Box{std::min(b.left, px), std::min(b.top, py), std::max(b.right, px), std::max(b.bottom, py)};
      }
    }
    t.box = b;
    out.push_back(std::move(t));
  }
  return out;
}

// True when the glyph boxes of two texts overlap: compared in their common
// frame when they are turned alike, else by their bounding boxes.
inline bool texts_overlap(const SvgText& a, const SvgText& b, double slack = 0.3) {
  if (a.text.empty() || b.text.empty()) return false;
  if (a.rotation != b.rotation) return a.box.overlaps(b.box, slack);
  const double r = -a.rotation * M_PI / 180.0;
  const auto frame = [&](const SvgText& t) {
    const double fx = t.x * std::cos(r) - t.y * std::sin(r);
    const double fy = t.x * std::sin(r) + t.y * std::cos(r);
    return Box{fx + t.local.left, fy + t.local.top, fx + t.local.right, fy + t.local.bottom};
  };
  return frame(a).overlaps(frame(b), slack);
}

inline std::pair<double, double> canvas_size(const std::string& svg) {
  static const std::regex root("^<svg xmlns=\"[^\"]*\" width=\"([^\"]*)\" height=\"([^\"]*)\"");
  std::smatch m;
  if (!std::regex_search(svg, m, root)) return {0.0, 0.0};
  return {std::stod(m[1]), std::stod(m[2])};
}

// The clip rectangles by id.
inline std::map<std::string, Box> clip_rects(const std::string& svg) {
  std::map<std::string, Box> out;
  for (const std::string& line : lines_of(svg)) {
    if (!line.starts_with("<clipPath id=\"")) continue;
    const std::string id = line.substr(14, line.find('"', 14) - 14);
    const std::string rect = line.substr(line.find("<rect"));
    const double x = num(rect, "x");
    const double y = num(rect, "y");
    out[id] = Box{x, y, x + num(rect, "width"), y + num(rect, "height")};
  }
  return out;
}

}  // namespace qx::viz_render::testing
