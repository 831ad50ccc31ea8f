// The SVG canvas every plot draws on: an element list in drawing order (later
// elements paint over earlier ones) plus definitions (clip paths, hatch
// patterns), written by SvgCanvas::finish as one document in a fixed,
// byte-exact form with the three Inter faces embedded as base64 font data.
//
// Numbers go into the text in fixed notation: coordinates with two decimals,
// font sizes and angles with one, opacities and colour alphas with three;
// document sizes and hatch spacings in their shortest plain form.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "viz_render/color.hpp"
#include "viz_render/text_measure.hpp"

namespace qx::viz_render {

class ElementLimit;

using Point = std::pair<double, double>;

enum class TextAnchor : std::uint8_t { Start, Middle, End };
enum class TextBaseline : std::uint8_t { Auto, Central, Hanging };

struct StrokeStyle {
  std::optional<std::string> dash;  // a stroke-dasharray value, written as given
  Color color = kBlack;
  double width = 1.0;
};

struct ShapeStyle {
  std::optional<Color> fill;    // none: fill="none"
  std::optional<Color> stroke;  // none: no stroke attributes
  double stroke_width = 1.0;    // used only with a stroke
  double opacity = 1.0;         // the whole element's
};

struct TextStyle {
  double font_size = 10.0;
  Color color = kBlack;
  TextAnchor anchor = TextAnchor::Start;
  TextBaseline baseline = TextBaseline::Auto;
  bool bold = false;
  bool italic = false;
  std::optional<double> rotation;  // degrees, about the text's own position
};

struct MarkerStyle {
  Color color = kBlack;
  double radius = 2.0;
  bool solid = false;   // a disc without outline
  bool filled = false;  // a disc outlined in its own colour; neither: hollow (white with an outline)
};

namespace element {
struct Rect {
  double x, y, width, height;
  ShapeStyle style;
};
struct Line {
  double x1, y1, x2, y2;
  StrokeStyle style;
};
struct Polyline {
  std::vector<Point> points;
  StrokeStyle style;
  bool closed = false;
};
struct Polygon {
  std::vector<Point> points;
  ShapeStyle style;
};
struct Text {
  double x, y;
  std::string text;
  TextStyle style;
  bool scripts;  // "_{...}" and "^{...}" drawn as sub- and superscripts
};
struct Path {
  std::string d;
  ShapeStyle style;
};
struct Circle {
  double cx, cy, r;
  ShapeStyle style;
};
struct Raw {
  std::string line;
};
}  // namespace element

using SvgElement = std::variant<element::Rect, element::Line, element::Polyline, element::Polygon, element::Text,
                                element::Path, element::Circle, element::Raw>;

class SvgCanvas {
 public:
  SvgCanvas(TextMeasurer measurer, double width, double height);

  SvgCanvas(SvgCanvas&&) noexcept = default;
  SvgCanvas& operator=(SvgCanvas&&) noexcept = default;
  SvgCanvas(const SvgCanvas&) = delete;
  SvgCanvas& operator=(const SvgCanvas&) = delete;

  const TextMeasurer& measurer() const { return measurer_; }
  double width() const { return width_; }
  double height() const { return height_; }
  const std::vector<SvgElement>& elements() const { return elements_; }
  const std::vector<std::string>& defs() const { return defs_; }
  const std::vector<std::string>& clip_ids() const { return clip_ids_; }

  void add_rect(double x, double y, double width, double height, ShapeStyle style);
  void add_line(double x1, double y1, double x2, double y2, StrokeStyle style);
  // A text whose baseline is placed by an explicit offset: central and
  // hanging texts are moved down by half the capital height and the whole
  // capital height of their face (along the rotated direction when
  // rotated) and written with the auto baseline, since the PNG and PDF
  // converters ignore dominant-baseline. A text longer than kMaxTextChars
  // characters is cut, ending in an ellipsis.
  void add_text(double x, double y, std::string text, TextStyle style);
  // The same, with every "_{...}" drawn as a subscript and every "^{...}"
  // as a superscript (smaller, below or above the baseline) without the
  // marks, as a physicist writes an axis title ("m_{jj} [GeV]",
  // "E_{T}^{miss}"). A mark without its closing brace stays as written.
  void add_script_text(double x, double y, std::string text, TextStyle style);
  void add_raw(std::string line);
  void add_polyline(std::vector<Point> points, StrokeStyle style);
  void add_polygon(std::vector<Point> points, ShapeStyle style);
  // A circle of the marker's radius: solid (fill, no stroke), filled (fill
  // and a 0.5 outline of the colour) or hollow (white fill, 1.0 outline).
  void add_circle(double cx, double cy, const MarkerStyle& marker);
  // A line from (x1, y) to (x2, y); with cap > 0 also two end caps of
  // length cap. A cap of 0, below 0 or NaN adds none.
  void add_horizontal_error_bar(double x1, double x2, double y, double cap, const StrokeStyle& style);
  void add_vertical_error_bar(double x, double y1, double y2, double cap, const StrokeStyle& style);
  // A filled band between ys_a and ys_b over xs (all of one length): a path
  // forward along ys_b and back along ys_a. Fewer than two x values push
  // nothing.
  void add_band(std::span<const double> xs, std::span<const double> ys_a, std::span<const double> ys_b,
                ShapeStyle style);

  // Defines a clip rectangle ("clip0", "clip1", ...) and returns its id;
  // the id is kept on a stack until pop_clip, and every element pushed
  // meanwhile is clipped to it (a clip-path attribute).
  std::string add_clip_rect(double x, double y, double width, double height);
  // The clip id of element i; empty when it is drawn unclipped.
  std::string clip_of(std::size_t i) const;
  void pop_clip();
  // Defines the hatch pattern `id` (again on every call), then pushes an
  // unpainted rectangle and the rectangle filled with the pattern.
  void add_hatch_pattern(double x, double y, double width, double height, std::string_view id, Color color,
                         double spacing);
  // The two elements add_hatch_pattern pushes, for a pattern defined before.
  void add_hatched_rect(double x, double y, double width, double height, std::string_view id);

  // Whether the canvas has stopped taking elements: it holds more than the
  // ElementLimit in force when it was made allows.
  bool over_limit() const { return over_limit_; }

  // The whole document; consumes the canvas. Fails when an element was
  // placed at a position that is not a finite number (Layout, naming the
  // element) or the canvas went over its element limit (the limit's
  // refusal).
  RenderResult<std::string> finish() &&;

 private:
  TextMeasurer measurer_;
  void push(SvgElement element);
  // Counts `n` XML elements against the limit; false once it is passed.
  bool take(std::size_t n);
  void note_position(bool finite, const char* element);

  const ElementLimit* limit_;  // in force when the canvas was made; it outlives the canvas
  std::size_t max_elements_;
  std::size_t xml_elements_ = 0;
  bool over_limit_ = false;
  const char* non_finite_ = nullptr;  // the first element placed where no finite number is

  std::vector<SvgElement> elements_;
  std::vector<std::uint64_t> element_clips_;  // per element: 1 + its clip number, 0 for none
  std::vector<std::string> defs_;
  std::vector<std::uint64_t> clip_numbers_;   // beside clip_ids_
  std::vector<std::string> clip_ids_;
  double width_;
  double height_;
  std::uint64_t next_clip_ = 0;
};

// Appends the style block that embeds the three faces, lines joined by line
// feeds, without a final line feed.
void append_font_face_style(std::string& out);

// Text content escaped for SVG: " & < > as entities; C0 control characters
// other than tab, line feed and carriage return, and the non-characters
// U+FFFE and U+FFFF, as U+FFFD (XML cannot hold them).
void append_escaped_text(std::string& out, std::string_view text);
// The text escaped, its "_{...}" and "^{...}" written as tspans shifted to
// sub and super at 0.7 of `font_size`.
void append_script_text(std::string& out, std::string_view text, double font_size);

// The most characters (Unicode scalar values) a drawn text keeps. Text
// layout in the converters grows faster than linearly with a text's
// length; no label of a plot needs more.
inline constexpr std::size_t kMaxTextChars = 200;

// `text` cut to at most `max_chars` characters, the last of them an
// ellipsis when it was cut; unchanged when it fits.
std::string bounded_text(std::string_view text, std::size_t max_chars = kMaxTextChars);

// The longest prefix of `text` that, followed by an ellipsis, measures at
// most `max_width` at `size` in `face`; the text itself when it fits, and
// the ellipsis alone when nothing more fits.
std::string fit_text(const TextMeasurer& measurer, FontFace face, std::string_view text, double size,
                     double max_width);

// The one-line document of a plot with nothing to draw (100 x 50, the
// message at 10, 30; no font block, no background, no line feed).
std::string placeholder_svg(std::string_view message);

}  // namespace qx::viz_render
