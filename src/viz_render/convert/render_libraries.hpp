// The functions of librsvg, cairo, GLib and fontconfig that the converters
// call, bound at run time on the first conversion (core/shared_library.hpp):
// the rasteriser and its some forty dependent libraries are loaded only by a
// command that writes PNG or PDF.
#pragma once

#include <cairo-pdf.h>
#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <librsvg/rsvg.h>

#include <expected>
#include <string>

namespace qx::viz_render {

// Each member is typed by the library's own header.
struct RenderLibraries {
  // librsvg
  decltype(&::rsvg_handle_new_from_data) rsvg_handle_new_from_data = nullptr;
  decltype(&::rsvg_handle_get_intrinsic_size_in_pixels) rsvg_handle_get_intrinsic_size_in_pixels = nullptr;
  decltype(&::rsvg_handle_render_document) rsvg_handle_render_document = nullptr;
  // GLib and GObject
  decltype(&::g_error_free) g_error_free = nullptr;
  decltype(&::g_object_unref) g_object_unref = nullptr;
  // cairo
  decltype(&::cairo_create) cairo_create = nullptr;
  decltype(&::cairo_destroy) cairo_destroy = nullptr;
  decltype(&::cairo_status) cairo_status = nullptr;
  decltype(&::cairo_status_to_string) cairo_status_to_string = nullptr;
  decltype(&::cairo_set_source_rgba) cairo_set_source_rgba = nullptr;
  decltype(&::cairo_paint) cairo_paint = nullptr;
  decltype(&::cairo_scale) cairo_scale = nullptr;
  decltype(&::cairo_translate) cairo_translate = nullptr;
  decltype(&::cairo_show_page) cairo_show_page = nullptr;
  decltype(&::cairo_image_surface_create) cairo_image_surface_create = nullptr;
  decltype(&::cairo_pdf_surface_create_for_stream) cairo_pdf_surface_create_for_stream = nullptr;
  decltype(&::cairo_surface_status) cairo_surface_status = nullptr;
  decltype(&::cairo_surface_flush) cairo_surface_flush = nullptr;
  decltype(&::cairo_surface_finish) cairo_surface_finish = nullptr;
  decltype(&::cairo_surface_destroy) cairo_surface_destroy = nullptr;
  decltype(&::cairo_surface_set_fallback_resolution) cairo_surface_set_fallback_resolution = nullptr;
  decltype(&::cairo_surface_write_to_png_stream) cairo_surface_write_to_png_stream = nullptr;
  // fontconfig
  decltype(&::FcConfigCreate) FcConfigCreate = nullptr;
  decltype(&::FcConfigDestroy) FcConfigDestroy = nullptr;
  decltype(&::FcConfigAppFontAddFile) FcConfigAppFontAddFile = nullptr;
  decltype(&::FcConfigSetCurrent) FcConfigSetCurrent = nullptr;
};

// The bound functions, bound once per process (thread-safe); the reason when
// a library or one of its functions is missing ("cannot load librsvg-2.so.2:
// ...").
std::expected<const RenderLibraries*, std::string> render_libraries();

}  // namespace qx::viz_render
