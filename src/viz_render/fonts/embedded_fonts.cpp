/*
 * Turns a face into a view of its font bytes or into its file name, through two parallel switches
 * that must agree on each face.
 */
#include "viz_render/fonts/embedded_fonts.hpp"

#include <cstddef>

// Defined by the sources generated at build time (CMakeLists.txt).
namespace qx::viz_render::embedded {
// Declared without a length, so sizeof cannot be used here and each array needs its own size
// constant.
extern const unsigned char inter_regular[];
extern const std::size_t inter_regular_size;
extern const unsigned char inter_bold[];
extern const std::size_t inter_bold_size;
extern const unsigned char inter_italic[];
extern const std::size_t inter_italic_size;
}  // namespace qx::viz_render::embedded

namespace qx::viz_render {

std::span<const std::uint8_t> embedded_face_bytes(FontFace face) {
  switch (face) {
    case FontFace::Bold:
      return {embedded::inter_bold, embedded::inter_bold_size};
    case FontFace::Italic:
      return {embedded::inter_italic, embedded::inter_italic_size};
    // Regular leaves the switch for the final return, which also serves a value outside the
    // enumerators.
    case FontFace::Regular:
      break;
  }
  return {embedded::inter_regular, embedded::inter_regular_size};
}

std::string_view embedded_face_file_name(FontFace face) {
  switch (face) {
    case FontFace::Bold:
      return "Inter-Bold.otf";
    case FontFace::Italic:
      return "Inter-Italic.otf";
    case FontFace::Regular:
      break;
  }
  return "Inter-Regular.otf";
}

}  // namespace qx::viz_render
