// The physical pixel size of a PNG: a pHYs chunk (pixels per metre on both
// axes, unit metre) placed right after the IHDR chunk, so that programs that
// import the image show it at the resolution it was drawn for.
#pragma once

#include <cstdint>
#include <string>

namespace qx::viz_render {

// Pixels per metre of `dpi` dots per inch, rounded (220 dpi: 8661).
std::uint32_t pixels_per_metre(std::uint32_t dpi);

// `png` with a pHYs chunk for `dpi` after its IHDR chunk (replacing one that
// is there). A text that does not start with the PNG signature and an IHDR
// chunk is returned unchanged.
std::string with_png_resolution(std::string png, std::uint32_t dpi);

}  // namespace qx::viz_render
