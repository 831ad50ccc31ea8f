/*
 * Gives the process a fontconfig configuration holding just the embedded faces. The faces are
 * written as files into a fresh temporary directory, added to a new configuration, and that
 * configuration is made current. All of it runs once, inside the initialisation of a static, and
 * the outcome, failure included, is kept for later calls.
 */
#include "viz_render/convert/font_setup.hpp"

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "core/files.hpp"
#include "viz_render/convert/render_libraries.hpp"
#include "viz_render/fonts/embedded_fonts.hpp"

namespace qx::viz_render {

namespace {

namespace fs = std::filesystem;

// The directory that holds the face files; removed when the process exits,
// through exit() or quick_exit() (the program's own way out).
fs::path& font_directory() {
  static fs::path dir;
  return dir;
}

void remove_font_directory() {
  std::error_code ignored;
  if (!font_directory().empty()) fs::remove_all(font_directory(), ignored);
}

// A returned text means failure and nullopt means success. Returns after FcConfigCreate has
// succeeded must destroy the configuration first; the directory is left to the exit handlers.
std::optional<std::string> set_up() {
  auto libraries = render_libraries();
  if (!libraries) return libraries.error();
  const RenderLibraries& lib = **libraries;
  std::error_code ec;
  fs::path base = fs::temp_directory_path(ec);
  if (ec) base = "/tmp";
  std::string pattern = (base / "tarvelin-fonts-XXXXXX").string();
  // mkdtemp replaces the six X characters in place, so pattern holds the real path afterwards.
  if (mkdtemp(pattern.data()) == nullptr) {
    return "cannot create a directory for the embedded fonts under " + base.string();
  }
  font_directory() = pattern;
  // Registered after font_directory() has built its static path, so exit() runs the handler before
  // that path is destroyed. quick_exit() skips atexit handlers, hence the second registration.
  std::atexit(remove_font_directory);
  std::at_quick_exit(remove_font_directory);

  FcConfig* config = lib.FcConfigCreate();
  if (config == nullptr) return "cannot create a font configuration";
  for (FontFace face : kFontFaces) {
    const fs::path file = font_directory() / std::string(embedded_face_file_name(face));
    if (auto written = core::write_file_atomic(file, embedded_face_bytes(face)); !written) {
      lib.FcConfigDestroy(config);
      return "cannot write " + file.string() + ": " + written.error().payload_text();
    }
    // Fontconfig records the file's path, not its bytes, so the files must stay in place while
    // conversions can still run.
    if (lib.FcConfigAppFontAddFile(config, reinterpret_cast<const FcChar8*>(file.c_str())) == FcFalse) {
      lib.FcConfigDestroy(config);
      return "cannot load the embedded font " + file.filename().string();
    }
  }
  // The configuration becomes the process's own; fontconfig keeps it.
  if (lib.FcConfigSetCurrent(config) == FcFalse) {
    lib.FcConfigDestroy(config);
    return "cannot install the font configuration";
  }
  lib.FcConfigDestroy(config);  // drops our reference; the current one stays alive
  return std::nullopt;
}

}  // namespace

std::optional<std::string> ensure_embedded_font_config() {
  static const std::optional<std::string> outcome = set_up();
  return outcome;
}

}  // namespace qx::viz_render
