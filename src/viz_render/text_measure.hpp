// Text widths from the embedded Inter faces (FreeType, faces parsed from
// memory). The scale of a face is the font size over its units per em, as
// every text renderer sets it, so a measured width is the drawn width; a
// width is the sum, in single precision, of the scaled advances of the text's glyphs
// plus any legacy (kern table) kerning between them.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "viz_render/fonts/embedded_fonts.hpp"
#include "viz_render/render_error.hpp"

namespace qx::viz_render {

struct TextMetrics {
  double width = 0.0;
  double height = 0.0;      // (ascender - descender) * scale: the line's extent
  double ascent = 0.0;      // ascender * scale
  double cap_height = 0.0;  // the height of the capitals (and of the digits) * scale
};

// Owns a FreeType library and the three parsed faces. Not copyable; one
// measurer is used by one thread at a time.
class TextMeasurer {
 public:
  // Parses the three embedded faces; RenderError::Font "InvalidFont" when
  // one of them cannot be parsed.
  static RenderResult<TextMeasurer> create();
  // The same over other face files (regular, bold, italic): for tests.
  static RenderResult<TextMeasurer> from_faces(std::array<std::span<const std::uint8_t>, 3> faces);

  TextMeasurer(TextMeasurer&&) noexcept;
  TextMeasurer& operator=(TextMeasurer&&) noexcept;
  TextMeasurer(const TextMeasurer&) = delete;
  TextMeasurer& operator=(const TextMeasurer&) = delete;
  ~TextMeasurer();

  // The metrics of `text` (UTF-8) set in `face` at `size`. A character that
  // no Unicode character map of the face maps takes glyph 0 (the missing
  // glyph) and its advance. Never fails.
  TextMetrics text_width(FontFace face, std::string_view text, double size) const;

 private:
  struct Impl;
  explicit TextMeasurer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// One subtable of a legacy kern table, as the measurer uses it. Exposed for
// tests of the table reader.
struct KernPairs {
  std::span<const std::uint8_t> pairs;  // six bytes per pair: left, right, value (big-endian), sorted
};

// The horizontal, non-variable format-0 subtables of a kern table (either
// the version 0 or the version 1 layout), in table order. A damaged table
// gives the subtables read before the damage.
std::vector<KernPairs> read_kern_subtables(std::span<const std::uint8_t> table);

// The kerning of the pair in the first subtable that lists it; 0 when none.
int kern_value(const std::vector<KernPairs>& subtables, std::uint16_t left, std::uint16_t right);

}  // namespace qx::viz_render
