/*
 * Collects drawing calls as a list of elements and writes them out as one SVG document with its
 * fonts embedded. The add functions end in `push`, which notes numbers that are not finite, counts
 * the element against the limit and remembers the clip in force. None of them reports an error:
 * the canvas keeps the first bad position and the overrun, and `finish` turns them into a failure.
 * Clips and hatch patterns go into a separate list of definitions that is written ahead of the
 * elements. The text helpers escape, shorten and measure labels, and all sizes are written with a
 * fixed number of decimals or in shortest form.
 */
#include "viz_render/canvas.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <limits>

#include "core/number_text.hpp"
#include "viz_render/element_limit.hpp"
#include "viz_render/fonts/embedded_fonts.hpp"

namespace qx::viz_render {

namespace {

constexpr std::string_view kSvgNamespace = "http://www.w3.org/2000/svg";

bool finite_numbers(std::initializer_list<double> values) {
  return std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); });
}

// An empty list counts as finite.
bool finite_points(const std::vector<Point>& points) {
  return std::all_of(points.begin(), points.end(),
                     [](const Point& p) { return std::isfinite(p.first) && std::isfinite(p.second); });
}

// Whether an element's position and size are finite numbers. A path's
// numbers are checked where it is made (add_band); a raw line carries none
// of the plot's values.
bool finite_position(const element::Rect& e) { return finite_numbers({e.x, e.y, e.width, e.height}); }
bool finite_position(const element::Line& e) { return finite_numbers({e.x1, e.y1, e.x2, e.y2}); }
bool finite_position(const element::Polyline& e) { return finite_points(e.points); }
bool finite_position(const element::Polygon& e) { return finite_points(e.points); }
bool finite_position(const element::Text& e) { return finite_numbers({e.x, e.y}); }
bool finite_position(const element::Path&) { return true; }
bool finite_position(const element::Circle& e) { return finite_numbers({e.cx, e.cy, e.r}); }
bool finite_position(const element::Raw&) { return true; }

// These names end up in the error message of `finish`, as in "gives a <rect> a position".
const char* element_name(const element::Rect&) { return "rect"; }
const char* element_name(const element::Line&) { return "line"; }
const char* element_name(const element::Polyline&) { return "polyline"; }
const char* element_name(const element::Polygon&) { return "polygon"; }
const char* element_name(const element::Text&) { return "text"; }
const char* element_name(const element::Path&) { return "path"; }
const char* element_name(const element::Circle&) { return "circle"; }
const char* element_name(const element::Raw&) { return "raw"; }

void fixed(std::string& out, double x, int decimals) { core::append_fixed(out, x, decimals); }

void plain(std::string& out, double x) { out += core::format_shortest(x); }

void append_base64(std::string& out, std::span<const std::uint8_t> bytes) {
  const std::size_t at = out.size();
  // Every 3 bytes begun become 4 characters: 3 bytes give 4, and 4 bytes give 8.
  const std::size_t encoded = 4 * ((bytes.size() + 2) / 3);
  // The encoder writes a terminating zero after the text; nothing is filled twice.
  out.resize_and_overwrite(at + encoded + 1, [&](char* p, std::size_t) {
    EVP_EncodeBlock(reinterpret_cast<unsigned char*>(p + at), bytes.data(), static_cast<int>(bytes.size()));
    // Returning the length without the terminating zero cuts it off again; the text before `at` is
    // kept by `resize_and_overwrite`.
    return at + encoded;
  });
}

void write_paint_attrs(std::string& out, const ShapeStyle& s) {
  if (s.fill) {
    out += " fill=\"";
    append_svg_color(out, *s.fill);
    out += '"';
  } else {
    // Has to be written out, because SVG fills a shape black when the attribute is missing.
    out += " fill=\"none\"";
  }
  if (s.stroke) {
    out += " stroke=\"";
    append_svg_color(out, *s.stroke);
    out += "\" stroke-width=\"";
    fixed(out, s.stroke_width, 2);
    out += '"';
  }
  // Opacity 1 is the SVG default, so it is left out when the value lies within 1e-4 of it.
  if (std::fabs(s.opacity - 1.0) > 1e-4) {
    out += " opacity=\"";
    fixed(out, s.opacity, 3);
    out += '"';
  }
}

void write_stroke_attrs(std::string& out, const StrokeStyle& s) {
  out += " stroke=\"";
  append_svg_color(out, s.color);
  out += "\" stroke-width=\"";
  fixed(out, s.width, 2);
  out += '"';
  if (s.dash) {
    out += " stroke-dasharray=\"";
    // The dash text goes in as it is, without escaping, so it must be a plain list of numbers.
    out += *s.dash;
    out += '"';
  }
}

void write_points(std::string& out, const std::vector<Point>& points) {
  for (std::size_t i = 0; i < points.size(); ++i) {
    if (i > 0) out += ' ';
    fixed(out, points[i].first, 2);
    out += ',';
    fixed(out, points[i].second, 2);
  }
}

// Begins with a space, so calls can follow each other directly after the tag name. Two decimals
// are kept: 12.345678 is written as 12.35.
void write_attr(std::string& out, std::string_view name, double value) {
  out += ' ';
  out += name;
  out += "=\"";
  fixed(out, value, 2);
  out += '"';
}

const char* anchor_text(TextAnchor a) {
  switch (a) {
    case TextAnchor::Middle:
      return "middle";
    case TextAnchor::End:
      return "end";
    case TextAnchor::Start:
      break;
  }
  // `Start` and any value outside the enumeration end up here.
  return "start";
}

// `add_text` turns the other baselines into a shift of y and stores `Auto`, so its elements are
// written as "auto".
const char* baseline_text(TextBaseline b) {
  switch (b) {
    case TextBaseline::Central:
      return "central";
    case TextBaseline::Hanging:
      return "hanging";
    case TextBaseline::Auto:
      break;
  }
  return "auto";
}

// The clip-path attribute of a clipped element; empty for none.
std::string clip_attr(std::string_view id) {
  if (id.empty()) return {};
  std::string a = " clip-path=\"url(#";
  a += id;
  a += ")\"";
  return a;
}

// Visitor for `std::visit` with one overload per element kind, each appending one line to `out`.
// The `clip` member belongs to a single element and must be set anew before each visit.
struct ElementWriter {
  std::string& out;
  std::string clip;  // the element's clip-path attribute, or empty

  void operator()(const element::Rect& e) const {
    out += "<rect";
    write_attr(out, "x", e.x);
    write_attr(out, "y", e.y);
    write_attr(out, "width", e.width);
    write_attr(out, "height", e.height);
    write_paint_attrs(out, e.style);
    out += clip;
    out += " />\n";
  }
  void operator()(const element::Line& e) const {
    out += "<line";
    write_attr(out, "x1", e.x1);
    write_attr(out, "y1", e.y1);
    write_attr(out, "x2", e.x2);
    write_attr(out, "y2", e.y2);
    write_stroke_attrs(out, e.style);
    out += clip;
    out += " />\n";
  }
  void operator()(const element::Polyline& e) const {
    // A closed line becomes a polygon so that its last point joins the first. It gets no fill,
    // which leaves only the outline visible.
    if (e.closed) {
      out += "<polygon points=\"";
      write_points(out, e.points);
      out += '"';
      write_paint_attrs(out, ShapeStyle{std::nullopt, e.style.color, e.style.width, 1.0});
    } else {
      out += "<polyline points=\"";
      write_points(out, e.points);
      out += "\" fill=\"none\"";
      write_stroke_attrs(out, e.style);
    }
    out += clip;
    out += " />\n";
  }
  void operator()(const element::Polygon& e) const {
    out += "<polygon points=\"";
    write_points(out, e.points);
    out += '"';
    write_paint_attrs(out, e.style);
    out += clip;
    out += " />\n";
  }
  void operator()(const element::Text& e) const {
    out += "<text";
    write_attr(out, "x", e.x);
    write_attr(out, "y", e.y);
    out += " font-family=\"Inter, sans-serif\" font-size=\"";
    fixed(out, e.style.font_size, 1);
    out += "\" fill=\"";
    append_svg_color(out, e.style.color);
    out += "\" text-anchor=\"";
    out += anchor_text(e.style.anchor);
    out += "\" dominant-baseline=\"";
    out += baseline_text(e.style.baseline);
    out += '"';
    if (e.style.bold) out += " font-weight=\"bold\"";
    if (e.style.italic) out += " font-style=\"italic\"";
    // The rotation is about the anchor point of the text, so x and y are repeated as its centre;
    // without them SVG would turn the text about the origin.
    if (e.style.rotation) {
      out += " transform=\"rotate(";
      fixed(out, *e.style.rotation, 1);
      out += ',';
      fixed(out, e.x, 2);
      out += ',';
      fixed(out, e.y, 2);
      out += ")\"";
    }
    out += clip;
    out += '>';
    // Only text marked for scripts has its "_{...}" and "^{...}" read as markup; elsewhere these
    // characters are printed as they stand.
    if (e.scripts) {
      append_script_text(out, e.text, e.style.font_size);
    } else {
      append_escaped_text(out, e.text);
    }
    out += "</text>\n";
  }
  void operator()(const element::Path& e) const {
    out += "<path d=\"";
    // Written without escaping: the path data made by `add_band` holds only letters, commas,
    // spaces and numbers.
    out += e.d;
    out += '"';
    write_paint_attrs(out, e.style);
    out += clip;
    out += " />\n";
  }
  void operator()(const element::Circle& e) const {
    out += "<circle";
    write_attr(out, "cx", e.cx);
    write_attr(out, "cy", e.cy);
    write_attr(out, "r", e.r);
    write_paint_attrs(out, e.style);
    out += clip;
    out += " />\n";
  }
  void operator()(const element::Raw& e) const {
    // A ready element line ends in "/>": the attribute goes before it.
    const std::string_view line = e.line;
    const std::size_t close = line.rfind("/>");
    // The attribute is put in only if the line really ends in "/>". A line with anything after
    // that, or with no such ending, is written unchanged and unclipped.
    if (!clip.empty() && close != std::string_view::npos && line.substr(close) == "/>") {
      std::string_view head = line.substr(0, close);
      while (!head.empty() && head.back() == ' ') head.remove_suffix(1);
      out += head;
      out += clip;
      // Continues from the end of `head`, so the blanks stripped above are written after the
      // attribute and the closing "/>" follows them.
      out += line.substr(head.size());
    } else {
      out += line;
    }
    out += '\n';
  }
};

// Only a size to reserve: the base64 length of all faces plus 1024 bytes for the CSS around them.
// A wrong estimate costs a reallocation, not correctness.
std::size_t font_block_estimate() {
  std::size_t n = 1024;
  for (FontFace f : kFontFaces) n += 4 * ((embedded_face_bytes(f).size() + 2) / 3);
  return n;
}

}  // namespace

namespace {

// Calls `plain` with each run of ordinary text and `script` with the text of
// each "_{...}" (sub) or "^{...}" (super), in order.
template <class Plain, class Script>
void walk_scripts(std::string_view text, Plain plain, Script script) {
  // `from` marks the start of the text not yet handed out. In "m_{T}x" the marker is at 1 and the
  // brace closes at 4, so the calls are plain "m", script "T" and, with `from` at 5, plain "x".
  // The plain runs may be empty.
  std::size_t from = 0;
  for (std::size_t i = 0; i + 1 < text.size(); ++i) {
    if ((text[i] != '_' && text[i] != '^') || text[i + 1] != '{') continue;
    // The first closing brace ends the script, so scripts do not nest.
    const std::size_t close = text.find('}', i + 2);
    // Without a closing brace the rest, marker included, is handed out as ordinary text below.
    if (close == std::string_view::npos) break;
    plain(text.substr(from, i - from));
    script(text.substr(i + 2, close - i - 2), text[i] == '^');
    from = close + 1;
    i = close;
  }
  plain(text.substr(from));
}

}  // namespace

// Scripts are set at 0.7 of the font size, so 10 becomes 7.0. The pieces are escaped one by one
// after the split, which keeps the tspan tags themselves intact.
void append_script_text(std::string& out, std::string_view text, double font_size) {
  walk_scripts(
      text, [&](std::string_view run) { append_escaped_text(out, run); },
      [&](std::string_view run, bool super) {
        out += "<tspan baseline-shift=\"";
        out += super ? "super" : "sub";
        out += "\" font-size=\"";
        fixed(out, 0.7 * font_size, 1);
        out += "\">";
        append_escaped_text(out, run);
        out += "</tspan>";
      });
}

// Works byte by byte: the bytes of multi-byte UTF-8 characters are all 0x80 or above and are
// copied unchanged, apart from the two characters XML rules out.
void append_escaped_text(std::string& out, std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '"':
        out += "&quot;";
        continue;
      case '&':
        out += "&amp;";
        continue;
      case '<':
        out += "&lt;";
        continue;
      case '>':
        out += "&gt;";
        continue;
      // These three are the only characters below 0x20 that XML 1.0 allows.
      case '\t':
      case '\n':
      case '\r':
        out += static_cast<char>(c);
        continue;
      default:
        break;
    }
    if (c < 0x20) {
      // U+FFFD, the replacement character, stands in so that the document stays well-formed and
      // the loss is visible.
      out += "\xEF\xBF\xBD";
      continue;
    }
    // U+FFFE and U+FFFF (EF BF BE, EF BF BF) are not XML characters either.
    if (c == 0xEF && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xBF &&
        (static_cast<unsigned char>(text[i + 2]) & 0xFE) == 0xBE) {
      out += "\xEF\xBF\xBD";
      // With the step of the loop this passes over all three bytes of the character.
      i += 2;
      continue;
    }
    out += static_cast<char>(c);
  }
}

namespace {

// The style block is the same in every document: it is built once per
// process (encoding the faces costs more than drawing most plots).
std::string build_font_face_style() {
  // Looked up by the numeric value of `FontFace`, so the rows must stay in the order of its
  // enumerators.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kFaces{{
      {"  font-weight: 400;\n", "  font-style: normal;\n"},
      {"  font-weight: 700;\n", "  font-style: normal;\n"},
      {"  font-weight: 400;\n", "  font-style: italic;\n"},
  }};
  std::string out;
  out.reserve(font_block_estimate());
  out += "<style>\n";
  for (FontFace f : kFontFaces) {
    const auto& [weight, style] = kFaces[static_cast<std::size_t>(f)];
    out += "@font-face {\n  font-family: 'Inter';\n";
    out += weight;
    out += style;
    out += "  src: url('data:font/ttf;base64,";
    append_base64(out, embedded_face_bytes(f));
    out += "') format('truetype');\n}\n";
  }
  out += "</style>";
  return out;
}

const std::string& font_face_block() {
  // A local static is built on the first call and by one thread only; others wait for it and then
  // share the same text.
  static const std::string block = build_font_face_style();
  return block;
}

}  // namespace

void append_font_face_style(std::string& out) { out += font_face_block(); }

namespace {

// The byte length of the first `n` scalar values of UTF-8 text (all of it
// when shorter); a continuation byte never starts a character.
std::size_t prefix_bytes(std::string_view text, std::size_t n) {
  // Each round steps over one leading byte and then over its continuation bytes, so a cut never
  // falls inside a character. For a two-byte character followed by "a", n = 1 gives 2 and n = 2
  // gives 3.
  std::size_t i = 0;
  for (std::size_t k = 0; k < n && i < text.size(); ++k) {
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
  }
  return i;
}

std::size_t count_chars(std::string_view text) {
  std::size_t n = 0;
  // Counts the bytes that begin a character by leaving out those of the form 10xxxxxx.
  for (char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  return n;
}

constexpr std::string_view kEllipsis = "\u2026";

}  // namespace

std::string bounded_text(std::string_view text, std::size_t max_chars) {
  // Leaves no room even for the ellipsis, and keeps `max_chars - 1` below from wrapping around.
  if (max_chars == 0) return {};
  const std::size_t keep = prefix_bytes(text, max_chars);
  if (keep == text.size()) return std::string(text);
  // One character is given up for the ellipsis, so the result has exactly `max_chars` characters:
  // "abcdefg" with a limit of 5 becomes "abcd" and the ellipsis.
  std::string out(text.substr(0, prefix_bytes(text, max_chars - 1)));
  out += kEllipsis;
  return out;
}

std::string fit_text(const TextMeasurer& measurer, FontFace face, std::string_view text, double size,
                     double max_width) {
  // Cut before anything is measured, so the cost of measuring does not grow with an overlong text.
  const std::string_view head = text.substr(0, prefix_bytes(text, kMaxTextChars));
  // The text is returned whole only if it is within the character limit as well as the width.
  if (head.size() == text.size() && measurer.text_width(face, text, size).width <= max_width) {
    return std::string(text);
  }
  // The widest prefix that fits with the ellipsis: widths grow with the
  // prefix, so a bisection over its length in characters finds it.
  const auto with_ellipsis = [&](std::size_t n) {
    std::string t(head.substr(0, prefix_bytes(head, n)));
    t += kEllipsis;
    return t;
  };
  // Length 0 is taken as fitting without being measured, so when nothing fits the result is the
  // ellipsis alone, even if that is wider than `max_width`.
  std::size_t lo = 0;
  // One less than the limit, since the ellipsis takes a character too.
  std::size_t hi = std::min(count_chars(head), kMaxTextChars - 1);
  while (lo < hi) {
    // Rounded up so that the range shrinks on each pass: with lo = 3 and hi = 4 this tries 4,
    // whereas rounding down would try 3 and could set lo to 3 forever.
    const std::size_t mid = lo + (hi - lo + 1) / 2;
    if (measurer.text_width(face, with_ellipsis(mid), size).width <= max_width) {
      lo = mid;
    } else {
      hi = mid - 1;
    }
  }
  return with_ellipsis(lo);
}

// A complete small document of fixed size, without embedded fonts or a canvas; the message is
// escaped but not shortened.
std::string placeholder_svg(std::string_view message) {
  std::string out = "<svg xmlns=\"";
  out += kSvgNamespace;
  out += "\" width=\"100\" height=\"50\"><text x=\"10\" y=\"30\">";
  append_escaped_text(out, message);
  out += "</text></svg>";
  return out;
}

// Members are initialised in the order the class declares them, so `limit_` must be declared ahead
// of `max_elements_`, which reads it. Without a limit in force the maximum is the largest size
// there is.
SvgCanvas::SvgCanvas(TextMeasurer measurer, double width, double height)
    : measurer_(std::move(measurer)),
      limit_(ElementLimit::current()),
      max_elements_(limit_ != nullptr ? limit_->max_elements() : std::numeric_limits<std::size_t>::max()),
      width_(width),
      height_(height) {}

bool SvgCanvas::take(std::size_t n) {
  // Compares with what is left instead of adding, so the sum cannot overflow. With a maximum of 10
  // and 9 used, asking for 2 is refused and the count stays at 9; from then on even a request for
  // 1 is refused, because the overrun is remembered.
  if (over_limit_ || n > max_elements_ - xml_elements_) {
    over_limit_ = true;
    return false;
  }
  xml_elements_ += n;
  return true;
}

void SvgCanvas::note_position(bool finite, const char* element) {
  // Only the first one is kept, and as a bare pointer, so the name must be a string literal or
  // live as long as the canvas.
  if (!finite && non_finite_ == nullptr) non_finite_ = element;
}

void SvgCanvas::push(SvgElement element) {
  std::visit([&](const auto& e) { note_position(finite_position(e), element_name(e)); }, element);
  // Past the limit the element is dropped, which bounds the memory used; drawing code can go on
  // calling without checking.
  if (!take(1)) return;
  elements_.push_back(std::move(element));
  // Stored as the clip number plus 1, because 0 means no clip: the first clip, number 0, is stored
  // as 1. This list grows together with `elements_`, one entry each.
  element_clips_.push_back(clip_numbers_.empty() ? 0 : clip_numbers_.back() + 1);
}

// Undoes the offset of `push`: a stored 1 gives "clip0", and 0 gives an empty name.
std::string SvgCanvas::clip_of(std::size_t i) const {
  if (i >= element_clips_.size() || element_clips_[i] == 0) return {};
  return "clip" + std::to_string(element_clips_[i] - 1);
}

void SvgCanvas::add_rect(double x, double y, double width, double height, ShapeStyle style) {
  push(element::Rect{x, y, width, height, std::move(style)});
}

void SvgCanvas::add_line(double x1, double y1, double x2, double y2, StrokeStyle style) {
  push(element::Line{x1, y1, x2, y2, std::move(style)});
}

// Replaces the central and hanging baselines by a shift of the position, measured from the cap
// height of the font. With a cap height of 7, central text moves down by 3.5 and hanging text by
// 7.
void SvgCanvas::add_text(double x, double y, std::string text, TextStyle style) {
  if (style.baseline != TextBaseline::Auto) {
    const FontFace face = style.bold ? FontFace::Bold : style.italic ? FontFace::Italic : FontFace::Regular;
    // Empty text is enough here, as only the cap height is used.
    const double cap = measurer_.text_width(face, "", style.font_size).cap_height;
    const double shift = style.baseline == TextBaseline::Central ? 0.5 * cap : cap;
    // Down in the text's own frame: rotated by the text's angle.
    const double angle = style.rotation.value_or(0.0) * 3.14159265358979323846 / 180.0;
    // At a rotation of -90 the sine is -1 and the cosine 0, so a shift of 3.5 moves the text right
    // by 3.5 and leaves y alone.
    x -= shift * std::sin(angle);
    y += shift * std::cos(angle);
    style.baseline = TextBaseline::Auto;
  }
  // The size in bytes is never below the number of characters, so this cheap test catches every
  // overlong text; `bounded_text` then counts real characters.
  if (text.size() > kMaxTextChars) text = bounded_text(text);
  push(element::Text{x, y, std::move(text), std::move(style), false});
}

void SvgCanvas::add_script_text(double x, double y, std::string text, TextStyle style) {
  const std::size_t before = elements_.size();
  add_text(x, y, std::move(text), std::move(style));
  // `push` may have dropped the text at the limit. The last element would then be a different one,
  // and `std::get` would throw if it were not a text.
  if (elements_.size() > before) std::get<element::Text>(elements_.back()).scripts = true;
}

void SvgCanvas::add_raw(std::string line) { push(element::Raw{std::move(line)}); }

void SvgCanvas::add_polyline(std::vector<Point> points, StrokeStyle style) {
  push(element::Polyline{std::move(points), std::move(style), false});
}

void SvgCanvas::add_polygon(std::vector<Point> points, ShapeStyle style) {
  push(element::Polygon{std::move(points), std::move(style)});
}

// `solid` takes precedence over `filled`: it gives a fill without outline, `filled` adds a thin
// outline of the same colour, and neither gives a hollow marker with a white centre that covers
// what lies beneath.
void SvgCanvas::add_circle(double cx, double cy, const MarkerStyle& m) {
  ShapeStyle style;
  if (m.solid) {
    style.fill = m.color;
  } else if (m.filled) {
    style.fill = m.color;
    style.stroke = m.color;
    style.stroke_width = 0.5;
  } else {
    style.fill = kWhite;
    style.stroke = m.color;
    style.stroke_width = 1.0;
  }
  push(element::Circle{cx, cy, m.radius, style});
}

void SvgCanvas::add_horizontal_error_bar(double x1, double x2, double y, double cap, const StrokeStyle& style) {
  add_line(x1, y, x2, y, style);
  // `cap` is the full length of the end strokes, half on either side; at zero or below only the
  // bar itself is drawn.
  if (cap > 0.0) {
    const double h = cap * 0.5;
    add_line(x1, y - h, x1, y + h, style);
    add_line(x2, y - h, x2, y + h, style);
  }
}

void SvgCanvas::add_vertical_error_bar(double x, double y1, double y2, double cap, const StrokeStyle& style) {
  add_line(x, y1, x, y2, style);
  if (cap > 0.0) {
    const double h = cap * 0.5;
    add_line(x - h, y1, x + h, y1, style);
    add_line(x - h, y2, x + h, y2, style);
  }
}

// Draws the area between two curves as one closed path. Both y lists need at least as many entries
// as `xs`, since they are indexed by its size; with fewer than two points there is no area and
// nothing is added.
void SvgCanvas::add_band(std::span<const double> xs, std::span<const double> ys_a, std::span<const double> ys_b,
                         ShapeStyle style) {
  const std::size_t n = xs.size();
  if (n < 2) return;
  const auto all_finite = [](std::span<const double> v) {
    return std::all_of(v.begin(), v.end(), [](double x) { return std::isfinite(x); });
  };
  // Has to happen here, because `push` sees only the finished text of a path and takes it as
  // finite.
  note_position(all_finite(xs) && all_finite(ys_a) && all_finite(ys_b), "path");
  std::string d = "M";
  fixed(d, xs[0], 2);
  d += ',';
  fixed(d, ys_b[0], 2);
  for (std::size_t i = 1; i < n; ++i) {
    d += " L";
    fixed(d, xs[i], 2);
    d += ',';
    fixed(d, ys_b[i], 2);
  }
  // Goes back along the other curve from last to first, so the outline does not cross itself. Two
  // points give M x0,b0 L x1,b1 L x1,a1 L x0,a0 Z.
  for (std::size_t i = n; i-- > 0;) {
    d += " L";
    fixed(d, xs[i], 2);
    d += ',';
    fixed(d, ys_a[i], 2);
  }
  d += 'Z';
  push(element::Path{std::move(d), std::move(style)});
}

// Opens a clip that applies to the elements pushed after it until `pop_clip`. Within a nested clip
// only the innermost rectangle is applied; it is not intersected with the outer one.
std::string SvgCanvas::add_clip_rect(double x, double y, double width, double height) {
  note_position(finite_numbers({x, y, width, height}), "clipPath");
  // Counts the clipPath and the rect inside it. The result can be ignored, since an overrun is
  // remembered and makes `finish` fail.
  take(2);
  std::string id = "clip" + std::to_string(next_clip_);
  std::string def = "<clipPath id=\"" + id + "\"><rect";
  write_attr(def, "x", x);
  write_attr(def, "y", y);
  write_attr(def, "width", width);
  write_attr(def, "height", height);
  def += " /></clipPath>";
  defs_.push_back(std::move(def));
  clip_ids_.push_back(id);
  clip_numbers_.push_back(next_clip_);
  // Never counted back by `pop_clip`, so an id is not given twice in one document.
  ++next_clip_;
  return id;
}

// Elements already pushed keep their clip, and the definition stays in `defs_`; only later
// elements are affected. Without an open clip the call does nothing.
void SvgCanvas::pop_clip() {
  if (!clip_ids_.empty()) {
    clip_ids_.pop_back();
    clip_numbers_.pop_back();
  }
}

void SvgCanvas::add_hatch_pattern(double x, double y, double width, double height, std::string_view id, Color color,
                                  double spacing) {
  // One for the pattern and one for the line inside it.
  take(2);
  std::string def = "<pattern id=\"";
  def += id;
  def += "\" patternUnits=\"userSpaceOnUse\" width=\"";
  plain(def, spacing);
  def += "\" height=\"";
  plain(def, spacing);
  def += "\" patternTransform=\"rotate(45)\"><line x1=\"0\" y1=\"0\" x2=\"0\" y2=\"";
  plain(def, spacing);
  def += "\" stroke=\"";
  append_svg_color(def, color);
  def += "\" stroke-width=\"0.8\"/></pattern>";
  defs_.push_back(std::move(def));
  // Draws the first rectangle with the new pattern; `add_hatched_rect` can be called again with
  // the same id for more. A second pattern in the document needs an id of its own.
  add_hatched_rect(x, y, width, height, id);
}

void SvgCanvas::add_hatched_rect(double x, double y, double width, double height, std::string_view id) {
  note_position(finite_numbers({x, y, width, height}), "rect");
  // Has neither fill nor stroke and so paints nothing, but it counts as an element of its own
  // beside the raw line.
  add_rect(x, y, width, height, ShapeStyle{std::nullopt, std::nullopt, 1.0, 1.0});
  std::string raw = "<rect";
  write_attr(raw, "x", x);
  write_attr(raw, "y", y);
  write_attr(raw, "width", width);
  write_attr(raw, "height", height);
  raw += " fill=\"url(#";
  raw += id;
  // Ends in "/>", which is what lets the writer put the clip-path attribute into a raw line.
  raw += ")\" />";
  add_raw(std::move(raw));
}

RenderResult<std::string> SvgCanvas::finish() && {
  // Over the limit only where an ElementLimit set it.
  if (over_limit_) return fail(limit_->refuse());
  // Comes after the limit, so an artifact that breaks both rules is reported as over the limit.
  if (non_finite_ != nullptr) {
    return fail(RenderError::layout(std::string("a value of the artifact gives a <") + non_finite_ +
                                    "> a position that is not a finite number"));
  }
  std::string out;
  // A rough guess to avoid repeated growth: the font block, 160 bytes per element and 32 KiB for
  // the rest.
  out.reserve(32 * 1024 + font_face_block().size() + 160 * elements_.size());
  std::string w;
  std::string h;
  plain(w, width_);
  plain(h, height_);
  out += "<svg xmlns=\"";
  out += kSvgNamespace;
  out += "\" width=\"" + w + "\" height=\"" + h + "\" viewBox=\"0 0 " + w + " " + h + "\">\n";
  append_font_face_style(out);
  out += '\n';
  if (!defs_.empty()) {
    out += "<defs>\n";
    for (const std::string& d : defs_) {
      out += d;
      out += '\n';
    }
    out += "</defs>\n";
  }
  // SVG paints in document order, so the white background must come before the elements.
  out += "<rect x=\"0\" y=\"0\" width=\"" + w + "\" height=\"" + h + "\" fill=\"white\" />\n";
  ElementWriter writer{out, {}};
  for (std::size_t i = 0; i < elements_.size(); ++i) {
    // The writer is reused, so this is also what clears the clip of the previous element when the
    // next one has none.
    writer.clip = clip_attr(clip_of(i));
    std::visit(writer, elements_[i]);
  }
  out += "</svg>\n";
  return out;
}

}  // namespace qx::viz_render
