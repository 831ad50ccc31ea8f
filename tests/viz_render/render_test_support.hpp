// Helpers of the renderer tests: fixture and golden files, the font-block
// mask of golden SVG texts, and the outside tools that check the outputs
// (xmllint for well-formed SVG, pdfinfo and pdffonts for PDF).
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "viz/config/viz_config.hpp"
#include "viz_render/canvas.hpp"
#include "test_paths.hpp"

namespace qx::viz_render::testing {

inline std::filesystem::path source_path(const std::string& relative) {
  return std::filesystem::path(TARVELIN_SOURCE_DIR) / relative;
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline std::string fixture(const std::string& name) { return read_file(source_path("tests/viz_render/data/" + name)); }

// A private directory for files a test writes; removed by the destructor.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "viz-render-test-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Runs a command line of our own making (fixed tools, paths we created) and
// returns its standard output; the exit status goes to `status`.
inline std::string run_tool(const std::string& command, int* status = nullptr) {
  std::string out;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return out;
  char buf[4096];
  std::size_t n = 0;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  const int rc = pclose(pipe);
  if (status != nullptr) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}

// xmllint --noout accepts the document.
inline void expect_well_formed(const std::string& svg, const std::string& what = "") {
  TempDir dir;
  const auto file = dir / "doc.svg";
  std::ofstream(file, std::ios::binary) << svg;
  int status = -1;
  const std::string out = run_tool("xmllint --noout '" + file.string() + "'", &status);
  EXPECT_EQ(status, 0) << what << ": " << out;
}

// The golden form of a document: the embedded font block (the same in every
// document, checked once against the vendored faces) stands as a marker.
inline constexpr const char* kFontBlockMarker = "<style>@INTER_FONT_FACES@</style>";

inline std::string mask_font_block(const std::string& svg) {
  static const std::string block = [] {
    std::string s;
    append_font_face_style(s);
    return s;
  }();
  std::string out = svg;
  if (const auto at = out.find(block); at != std::string::npos) out.replace(at, block.size(), kFontBlockMarker);
  return out;
}

// Compares with tests/viz_render/golden/<name>; with TARVELIN_UPDATE_GOLDEN
// set, writes the file instead (review the difference before committing).
inline void expect_golden(const std::string& name, const std::string& actual) {
  const auto path = source_path("tests/viz_render/golden/" + name);
  if (std::getenv("TARVELIN_UPDATE_GOLDEN") != nullptr) {
    std::ofstream(path, std::ios::binary) << actual;
    return;
  }
  ASSERT_TRUE(std::filesystem::exists(path)) << path;
  EXPECT_EQ(read_file(path), actual) << "golden " << name;
}

inline viz::VizConfig defaults() { return viz::VizConfig::defaults(); }

}  // namespace qx::viz_render::testing
