/*
 * Turns SVG text into PNG or PDF bytes, calling librsvg, cairo and GLib through the function table
 * that render_libraries() hands out. Both outputs share one path: parse_svg yields a handle with
 * its size, draw renders it into a cairo context, and append_bytes gathers what cairo writes into
 * a string. The PDF entry points meet in pdf_pages and differ in how Placement values are chosen:
 * the identity for a page of the document's own size, place_on_page for a given page. Helpers
 * return plain texts or statuses, which the conversions wrap as PNG or PDF errors.
 */
#include "viz_render/convert/svg_convert.hpp"

#include <algorithm>
#include <cmath>
#include <expected>
#include <memory>
#include <optional>
#include <vector>

#include "core/text_utf8.hpp"
#include "viz_render/convert/font_setup.hpp"
#include "viz_render/convert/png_phys.hpp"
#include "viz_render/convert/render_libraries.hpp"

namespace qx::viz_render {

namespace {

// Largest side cairo's image surfaces take, and the most pixels we let one
// image hold (1 GiB of RGBA).
constexpr std::uint32_t kMaxSide = 32767;
// The side limit alone would not hold this: 32767 x 32767 is nearly 2^30 pixels, four times as
// many.
constexpr std::uint64_t kMaxPixels = std::uint64_t{1} << 28;

// The deleters carry the table because the release functions are reached only through it, so the
// table must outlive the objects they release.
struct GObjectUnref {
  const RenderLibraries* lib;
  void operator()(RsvgHandle* h) const { lib->g_object_unref(h); }
};
struct SurfaceDestroy {
  const RenderLibraries* lib;
  void operator()(cairo_surface_t* s) const { lib->cairo_surface_destroy(s); }
};
struct ContextDestroy {
  const RenderLibraries* lib;
  void operator()(cairo_t* c) const { lib->cairo_destroy(c); }
};
using HandlePtr = std::unique_ptr<RsvgHandle, GObjectUnref>;
using SurfacePtr = std::unique_ptr<cairo_surface_t, SurfaceDestroy>;
using ContextPtr = std::unique_ptr<cairo_t, ContextDestroy>;

// Takes ownership of `error`: the message is copied out before the error that holds it is freed.
// The fallback serves for a null error as well as for one without a message.
std::string take_message(const RenderLibraries& lib, GError* error, std::string_view fallback) {
  if (error == nullptr) return std::string(fallback);
  std::string text = error->message != nullptr ? error->message : std::string(fallback);
  lib.g_error_free(error);
  return text;
}

// Move-only, since the handle has a single owner.
struct ParsedSvg {
  HandlePtr handle;
  double width = 0.0;
  double height = 0.0;
};

// Parses the document and takes its size (the root's width and height).
// Failures carry the parser's texts.
std::expected<ParsedSvg, std::string> parse_svg(const RenderLibraries& lib, std::string_view svg) {
  if (auto failed = ensure_embedded_font_config()) return std::unexpected(*failed);
  // A gzip stream starts with 1f 8b, which is not valid UTF-8, so compressed input has to skip the
  // encoding check. The casts matter where char is signed: 0x8b would otherwise compare as a
  // negative number.
  const bool gzip =
      svg.size() >= 2 && static_cast<unsigned char>(svg[0]) == 0x1f && static_cast<unsigned char>(svg[1]) == 0x8b;
  if (!gzip && !core::is_well_formed_utf8(svg)) {
    return std::unexpected(std::string("provided data has not an UTF-8 encoding"));
  }
  GError* error = nullptr;
  RsvgHandle* raw = lib.rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(svg.data()), svg.size(), &error);
  if (raw == nullptr) {
    // Compressed input gets a fixed text in place of the parser's, but the error still has to be
    // freed here.
    if (gzip) {
      if (error != nullptr) lib.g_error_free(error);
      return std::unexpected(std::string("provided data has a malformed GZip content"));
    }
    return std::unexpected("SVG data parsing failed cause " + take_message(lib, error, "unknown error"));
  }
  // The handle gets its owner before the size check, so the early return below releases it too.
  ParsedSvg parsed{HandlePtr(raw, GObjectUnref{&lib})};
  gdouble w = 0.0;
  gdouble h = 0.0;
  // Written as !(w > 0.0) so that NaN is refused along with zero and negative sizes; isfinite then
  // refuses infinity.
  if (!lib.rsvg_handle_get_intrinsic_size_in_pixels(raw, &w, &h) || !(w > 0.0) || !(h > 0.0) || !std::isfinite(w) ||
      !std::isfinite(h)) {
    return std::unexpected(std::string("SVG has an invalid size"));
  }
  parsed.width = w;
  parsed.height = h;
  return parsed;
}

// Truncation toward zero to 32 bits: negative and NaN give 0, values above
// the range the largest value.
std::uint32_t pixels(float v) {
  // The negated comparison also catches NaN. Casting an out-of-range float to an integer is
  // undefined, hence both guards; as a float the bound below rounds to 2^32.
  if (!(v > 0.0f)) return 0;
  if (v >= 4294967295.0f) return 4294967295u;
  return static_cast<std::uint32_t>(v);
}

// `closure` is the std::string given to cairo along with this callback; it must live as long as
// cairo may still write.
cairo_status_t append_bytes(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

// The document drawn at its own size into the context's user space.
std::optional<std::string> draw(const RenderLibraries& lib, const ParsedSvg& svg, cairo_t* cr) {
  // The viewport equals the document's size, so one document unit is one user unit; scaling and
  // placing are left to the matrix the caller has set.
  const RsvgRectangle viewport{0.0, 0.0, svg.width, svg.height};
  GError* error = nullptr;
  if (!lib.rsvg_handle_render_document(svg.handle.get(), cr, &viewport, &error)) {
    return take_message(lib, error, "rendering failed");
  }
  return std::nullopt;
}

std::string pdf_failure(const RenderLibraries& lib, cairo_status_t status) {
  switch (status) {
    case CAIRO_STATUS_FONT_TYPE_MISMATCH:
    case CAIRO_STATUS_USER_FONT_IMMUTABLE:
    case CAIRO_STATUS_USER_FONT_ERROR:
    case CAIRO_STATUS_USER_FONT_NOT_IMPLEMENTED:
    case CAIRO_STATUS_FREETYPE_ERROR:
      return "An error occurred while reading a font.";
    default:
      return "The PDF conversion failed for an unknown reason (" + std::string(lib.cairo_status_to_string(status)) +
             "); this may indicate a fault in the converter.";
  }
}

}  // namespace

// With 100 dpi an 800 x 600 document has scale 1.3889 and gives 1111 x 833 pixels, the fractions
// dropped. A dpi of 0 gives size 0 and fails.
RenderResult<std::string> svg_to_png(std::string_view svg, std::uint32_t dpi) {
  auto libraries = render_libraries();
  if (!libraries) return fail(RenderError::png_encoding(libraries.error()));
  const RenderLibraries& lib = **libraries;
  auto parsed = parse_svg(lib, svg);
  if (!parsed) return fail(RenderError::png_encoding(parsed.error()));
  const float scale = static_cast<float>(dpi) / 72.0f;
  const std::uint32_t w = pixels(static_cast<float>(parsed->width) * scale);
  const std::uint32_t h = pixels(static_cast<float>(parsed->height) * scale);
  // 16384 x 16384 is exactly 2^28 and passes; 20000 x 20000 keeps within the side limit but fails
  // on pixels. The side check also keeps the casts to int below in range.
  if (w == 0 || h == 0 || w > kMaxSide || h > kMaxSide || std::uint64_t{w} * h > kMaxPixels) {
    return fail(RenderError::png_encoding("failed to create pixmap"));
  }
  SurfacePtr surface(lib.cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(w), static_cast<int>(h)),
                     SurfaceDestroy{&lib});
  // cairo reports a failed creation through the status of the surface it returns, not through a
  // null pointer.
  if (lib.cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) {
    return fail(RenderError::png_encoding("failed to create pixmap"));
  }
  {
    // The block ends the context before the surface is flushed and read.
    ContextPtr cr(lib.cairo_create(surface.get()), ContextDestroy{&lib});
    lib.cairo_set_source_rgba(cr.get(), 1.0, 1.0, 1.0, 1.0);
    lib.cairo_paint(cr.get());
    lib.cairo_scale(cr.get(), scale, scale);
    if (auto failed = draw(lib, *parsed, cr.get())) return fail(RenderError::png_encoding(*failed));
    // A cairo context keeps its first error and ignores later drawing, so one check covers all the
    // steps above.
    if (lib.cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS) {
      return fail(RenderError::png_encoding(lib.cairo_status_to_string(lib.cairo_status(cr.get()))));
    }
  }
  lib.cairo_surface_flush(surface.get());
  std::string png;
  const cairo_status_t status = lib.cairo_surface_write_to_png_stream(surface.get(), append_bytes, &png);
  if (status != CAIRO_STATUS_SUCCESS) return fail(RenderError::png_encoding(lib.cairo_status_to_string(status)));
  return with_png_resolution(std::move(png), dpi);
}

namespace {

// Where a document lies on a page: its scale and top left corner.
struct Placement {
  // The defaults are the identity, which svg_to_pdf relies on.
  double scale = 1.0;
  double x0 = 0.0;
  double y0 = 0.0;
};

// The document centred inside the page's margins, at its own size or
// scaled down to fit them.
Placement place_on_page(const ParsedSvg& parsed, double page_w, double page_h) {
  const double room_w = page_w - 2.0 * kPdfPageMargin;
  const double room_h = page_h - 2.0 * kPdfPageMargin;
  Placement p;
  if (parsed.width > 0.0 && parsed.height > 0.0 && room_w > 0.0 && room_h > 0.0) {
    // The 1.0 keeps small documents from being enlarged. On a 595 x 842 page the room is 523 x
    // 770, so a 1046 x 400 document gets scale 0.5 and its corner at (36, 321).
    p.scale = std::min({1.0, room_w / parsed.width, room_h / parsed.height});
  }
  p.x0 = (page_w - p.scale * parsed.width) / 2.0;
  p.y0 = (page_h - p.scale * parsed.height) / 2.0;
  return p;
}

// The PDF of pages of `page_w` x `page_h` points, on each one document
// drawn as its placement says.
RenderResult<std::string> pdf_pages(const RenderLibraries& lib, std::span<const ParsedSvg* const> parsed,
                                    std::span<const Placement> placements, double page_w, double page_h) {
  // Declared before the surface so that it is destroyed after it: on an early return, destroying
  // the surface may still write here.
  std::string pdf;
  SurfacePtr surface(lib.cairo_pdf_surface_create_for_stream(append_bytes, &pdf, page_w, page_h),
                     SurfaceDestroy{&lib});
  if (lib.cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) {
    return fail(RenderError::pdf_conversion(pdf_failure(lib, lib.cairo_surface_status(surface.get()))));
  }
  // Content that must be rasterised is rasterised at 1.5 times its size.
  lib.cairo_surface_set_fallback_resolution(surface.get(), 108.0, 108.0);
  {
    ContextPtr cr(lib.cairo_create(surface.get()), ContextDestroy{&lib});
    for (std::size_t i = 0; i < parsed.size(); ++i) {
      // `placements` must be as long as `parsed`; the two are matched by index.
      const Placement& p = placements[i];
      // Ends the previous page, so the last one is left to cairo_surface_finish.
      if (i > 0) lib.cairo_show_page(cr.get());
      // A fresh context for each document keeps one placement's matrix from carrying over to the
      // next.
      ContextPtr page(lib.cairo_create(surface.get()), ContextDestroy{&lib});
      // Translation comes before scaling because the corner is in page points; the other way
      // round, a scale of 0.5 would turn an offset of 36 into 18.
      if (p.x0 != 0.0 || p.y0 != 0.0) lib.cairo_translate(page.get(), p.x0, p.y0);
      if (p.scale != 1.0) lib.cairo_scale(page.get(), p.scale, p.scale);
      if (auto failed = draw(lib, *parsed[i], page.get())) return fail(RenderError::pdf_conversion(*failed));
      if (lib.cairo_status(page.get()) != CAIRO_STATUS_SUCCESS) {
        return fail(RenderError::pdf_conversion(pdf_failure(lib, lib.cairo_status(page.get()))));
      }
    }
  }
  // Finishing writes the rest of the file into `pdf`, and errors from that show only in the status
  // read afterwards.
  lib.cairo_surface_finish(surface.get());
  if (const cairo_status_t status = lib.cairo_surface_status(surface.get()); status != CAIRO_STATUS_SUCCESS) {
    return fail(RenderError::pdf_conversion(pdf_failure(lib, status)));
  }
  return pdf;
}

}  // namespace

RenderResult<std::string> svg_to_pdf(std::string_view svg) {
  auto libraries = render_libraries();
  if (!libraries) return fail(RenderError::pdf_conversion(libraries.error()));
  const RenderLibraries& lib = **libraries;
  auto parsed = parse_svg(lib, svg);
  if (!parsed) return fail(RenderError::pdf_conversion(parsed.error()));
  const ParsedSvg* one[] = {&*parsed};
  const Placement at[] = {Placement{}};
  return pdf_pages(lib, one, at, parsed->width, parsed->height);
}

namespace {

// All documents are parsed before the PDF is begun, so one that fails to parse fails the whole
// call.
RenderResult<std::string> pdf_of_pages(std::span<const std::string_view> svgs, std::pair<double, double> page) {
  auto libraries = render_libraries();
  if (!libraries) return fail(RenderError::pdf_conversion(libraries.error()));
  const RenderLibraries& lib = **libraries;
  std::vector<ParsedSvg> parsed;
  parsed.reserve(svgs.size());
  for (std::string_view svg : svgs) {
    auto one = parse_svg(lib, svg);
    if (!one) return fail(RenderError::pdf_conversion(one.error()));
    parsed.push_back(std::move(*one));
  }
  // Pointers are taken only once `parsed` is complete, as growing the vector could move its
  // elements.
  std::vector<const ParsedSvg*> documents;
  std::vector<Placement> placements;
  for (const ParsedSvg& p : parsed) {
    documents.push_back(&p);
    placements.push_back(place_on_page(p, page.first, page.second));
  }
  return pdf_pages(lib, documents, placements, page.first, page.second);
}

}  // namespace

RenderResult<std::string> svg_to_pdf_page(std::string_view svg, std::pair<double, double> page) {
  const std::string_view one[] = {svg};
  return pdf_of_pages(one, page);
}

RenderResult<std::string> svg_to_pdf_pages(std::span<const std::string> svgs, std::pair<double, double> page) {
  // The views borrow the caller's strings, which stay alive through the call.
  std::vector<std::string_view> views(svgs.begin(), svgs.end());
  return pdf_of_pages(views, page);
}

}  // namespace qx::viz_render
