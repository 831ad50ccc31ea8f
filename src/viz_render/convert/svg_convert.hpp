// SVG to PNG and PDF (librsvg parses and draws, cairo rasterises, encodes
// the PNG and writes the PDF). Text is drawn only with the three embedded
// Inter faces: before the first conversion of the process they are written
// to a private temporary directory and made the whole font configuration
// of the process (fontconfig), so no system font is ever consulted.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "viz_render/render_error.hpp"

namespace qx::viz_render {

// The PNG file bytes (8-bit RGBA on opaque white) of the document scaled by
// dpi / 72 (in single precision); the pixel size is the document size times
// that scale, truncated. A size of 0, or one the rasteriser refuses (a side
// above 32767 pixels, or more than 2^28 pixels), fails with PngEncoding
// "failed to create pixmap" before anything is allocated; parsing and
// encoding failures are PngEncoding with their texts.
RenderResult<std::string> svg_to_png(std::string_view svg, std::uint32_t dpi);

// A one-page PDF of the document's size in points (one user unit, one
// point), text embedded as font subsets; failures are PdfConversion.
RenderResult<std::string> svg_to_pdf(std::string_view svg);

// A one-page PDF of the given page size (width, height in points) with the
// document centred inside margins of kPdfPageMargin, so that the pages of a
// report share one size whatever each figure's is: at its own size (one
// user unit, one point, so that type keeps the size the plot gave it) when
// it fits, else scaled down to fit.
inline constexpr double kPdfPageMargin = 36.0;
RenderResult<std::string> svg_to_pdf_page(std::string_view svg, std::pair<double, double> page);

// A PDF of as many pages of the given size as there are documents, each
// placed on its page as svg_to_pdf_page places one.
RenderResult<std::string> svg_to_pdf_pages(std::span<const std::string> svgs, std::pair<double, double> page);

}  // namespace qx::viz_render
