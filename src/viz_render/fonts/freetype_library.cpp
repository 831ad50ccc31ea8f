/*
 * Fills a table of FreeType function pointers on the first call and hands out that same table, or
 * the same error text, on later calls.
 */
#include "viz_render/fonts/freetype_library.hpp"

#include "core/shared_library.hpp"

namespace qx::viz_render {

namespace {

// One name gives both the member and the symbol text, so the two cannot drift apart; a member must
// therefore carry FreeType's own name.
#define QX_BIND(lib, api, name) lib.bind(api.name, #name)

std::expected<FreeTypeLibrary, std::string> freetype_library_bind_all() {
  FreeTypeLibrary api;
  core::LibraryBinder freetype("libfreetype.so.6");
  QX_BIND(freetype, api, FT_New_Library);
  QX_BIND(freetype, api, FT_Done_Library);
  QX_BIND(freetype, api, FT_Add_Default_Modules);
  QX_BIND(freetype, api, FT_Set_Default_Properties);
  QX_BIND(freetype, api, FT_New_Memory_Face);
  QX_BIND(freetype, api, FT_Done_Face);
  QX_BIND(freetype, api, FT_Get_Sfnt_Table);
  QX_BIND(freetype, api, FT_Load_Sfnt_Table);
  QX_BIND(freetype, api, FT_Get_CMap_Format);
  QX_BIND(freetype, api, FT_Set_Charmap);
  QX_BIND(freetype, api, FT_Get_Char_Index);
  QX_BIND(freetype, api, FT_Get_Advance);
  if (freetype.error()) return std::unexpected(*freetype.error());
  return api;
}

#undef QX_BIND

}  // namespace

std::expected<const FreeTypeLibrary*, std::string> freetype_library() {
  // A failed bind is kept too, so later calls return its error without another try. On success
  // callers get a pointer into this static and must not free it.
  static const std::expected<FreeTypeLibrary, std::string> bound = freetype_library_bind_all();
  if (!bound) return std::unexpected(bound.error());
  return &*bound;
}

}  // namespace qx::viz_render
