/*
 * Fills one table of function pointers from the shared libraries and hands out a pointer to it.
 * Libraries are bound in a fixed order, librsvg first, and the first one that reports an error
 * ends the binding with its reason. The result, good or bad, is stored in a static, so a failed
 * binding is not tried again in the same process.
 */
#include "viz_render/convert/render_libraries.hpp"

#include "core/shared_library.hpp"

namespace qx::viz_render {

namespace {

// The name serves as both the table member and, turned into a string, the symbol to look up, so
// the two cannot drift apart.
#define QX_BIND(lib, api, name) lib.bind(api.name, #name)

std::expected<RenderLibraries, std::string> bind_all() {
  RenderLibraries api;
  // librsvg first: it brings cairo, GLib and fontconfig along, so the later
  // binders find the very instances librsvg draws with.
  core::LibraryBinder rsvg("librsvg-2.so.2");
  QX_BIND(rsvg, api, rsvg_handle_new_from_data);
  QX_BIND(rsvg, api, rsvg_handle_get_intrinsic_size_in_pixels);
  QX_BIND(rsvg, api, rsvg_handle_render_document);
  // The error is checked once per library, after its group of binds. A partly filled table never
  // reaches a caller.
  if (rsvg.error()) return std::unexpected(*rsvg.error());

  core::LibraryBinder glib("libglib-2.0.so.0");
  QX_BIND(glib, api, g_error_free);
  if (glib.error()) return std::unexpected(*glib.error());
  core::LibraryBinder gobject("libgobject-2.0.so.0");
  QX_BIND(gobject, api, g_object_unref);
  if (gobject.error()) return std::unexpected(*gobject.error());

  core::LibraryBinder cairo("libcairo.so.2");
  QX_BIND(cairo, api, cairo_create);
  QX_BIND(cairo, api, cairo_destroy);
  QX_BIND(cairo, api, cairo_status);
  QX_BIND(cairo, api, cairo_status_to_string);
  QX_BIND(cairo, api, cairo_set_source_rgba);
  QX_BIND(cairo, api, cairo_paint);
  QX_BIND(cairo, api, cairo_scale);
  QX_BIND(cairo, api, cairo_translate);
  QX_BIND(cairo, api, cairo_show_page);
  QX_BIND(cairo, api, cairo_image_surface_create);
  QX_BIND(cairo, api, cairo_pdf_surface_create_for_stream);
  QX_BIND(cairo, api, cairo_surface_status);
  QX_BIND(cairo, api, cairo_surface_flush);
  QX_BIND(cairo, api, cairo_surface_finish);
  QX_BIND(cairo, api, cairo_surface_destroy);
  QX_BIND(cairo, api, cairo_surface_set_fallback_resolution);
  QX_BIND(cairo, api, cairo_surface_write_to_png_stream);
  if (cairo.error()) return std::unexpected(*cairo.error());

  // The current configuration is state inside the fontconfig library, so these must come from the
  // instance that librsvg's text drawing uses.
  core::LibraryBinder fontconfig("libfontconfig.so.1");
  QX_BIND(fontconfig, api, FcConfigCreate);
  QX_BIND(fontconfig, api, FcConfigDestroy);
  QX_BIND(fontconfig, api, FcConfigAppFontAddFile);
  QX_BIND(fontconfig, api, FcConfigSetCurrent);
  if (fontconfig.error()) return std::unexpected(*fontconfig.error());
  // The binders end with this scope while the pointers live on, so the libraries must stay loaded
  // after their binder is gone.
  return api;
}

#undef QX_BIND

}  // namespace

std::expected<const RenderLibraries*, std::string> render_libraries() {
  static const std::expected<RenderLibraries, std::string> bound = bind_all();
  if (!bound) return std::unexpected(bound.error());
  // Points into the static, so callers share one table and must not free it.
  return &*bound;
}

}  // namespace qx::viz_render
