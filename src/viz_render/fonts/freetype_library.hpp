// The FreeType functions the text measurer calls, bound at run time the
// first time a plot measures text (core/shared_library.hpp). FreeType's
// driver, service and keyword tables are hundreds of pointers: linked into
// the program, the loader would relocate them at every start, for every
// command, plotting or not.
#pragma once

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H
#include FT_MODULE_H
#include FT_TRUETYPE_TABLES_H

#include <expected>
#include <string>

namespace qx::viz_render {

// Each member is typed by FreeType's own header.
struct FreeTypeLibrary {
  decltype(&::FT_New_Library) FT_New_Library = nullptr;
  decltype(&::FT_Done_Library) FT_Done_Library = nullptr;
  decltype(&::FT_Add_Default_Modules) FT_Add_Default_Modules = nullptr;
  decltype(&::FT_Set_Default_Properties) FT_Set_Default_Properties = nullptr;
  decltype(&::FT_New_Memory_Face) FT_New_Memory_Face = nullptr;
  decltype(&::FT_Done_Face) FT_Done_Face = nullptr;
  decltype(&::FT_Get_Sfnt_Table) FT_Get_Sfnt_Table = nullptr;
  decltype(&::FT_Load_Sfnt_Table) FT_Load_Sfnt_Table = nullptr;
  decltype(&::FT_Get_CMap_Format) FT_Get_CMap_Format = nullptr;
  decltype(&::FT_Set_Charmap) FT_Set_Charmap = nullptr;
  decltype(&::FT_Get_Char_Index) FT_Get_Char_Index = nullptr;
  decltype(&::FT_Get_Advance) FT_Get_Advance = nullptr;
};

// The bound functions, bound once per process (thread-safe); the reason when
// the library or one of its functions is missing ("cannot load
// libfreetype.so.6: ...").
std::expected<const FreeTypeLibrary*, std::string> freetype_library();

}  // namespace qx::viz_render
