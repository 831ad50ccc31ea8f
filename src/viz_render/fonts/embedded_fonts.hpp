// The three Inter faces that the renderer carries (regular, bold, italic),
// compiled into the program from third_party/inter. They are the only fonts
// the renderer knows: texts are measured with them, every SVG document holds
// them as base64 data, and the PNG and PDF converters draw with them.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace qx::viz_render {

// The faces in their fixed order.
enum class FontFace : std::uint8_t { Regular = 0, Bold = 1, Italic = 2 };

inline constexpr std::array<FontFace, 3> kFontFaces{FontFace::Regular, FontFace::Bold, FontFace::Italic};

// The face's file bytes (OpenType with CFF outlines); static storage.
std::span<const std::uint8_t> embedded_face_bytes(FontFace face);

// The file name the face was embedded from, e.g. "Inter-Bold.otf".
std::string_view embedded_face_file_name(FontFace face);

}  // namespace qx::viz_render
