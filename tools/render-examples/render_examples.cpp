// Renders each artifact <kind>.json of a directory to <kind>.svg, .png and
// .pdf in an output directory, with the built-in plot configuration.
// Usage: render_examples <artifact dir> <output dir>
#include <algorithm>
#include <filesystem>
#include <iostream>
#include <vector>

#include "core/files.hpp"
#include "viz/config/viz_config.hpp"
#include "viz_render/render.hpp"

namespace fs = std::filesystem;

// Gathers the .json paths, sorts them so that the order of work does not depend on the directory
// listing, and renders each in three formats with one shared configuration. The file's stem is
// passed as the artifact kind, so the file name decides how its content is read. A failed read or
// render is reported and counted while the rest go on, and any counted failure makes the exit
// status 1.
int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: render_examples <artifact dir> <output dir>\n";
    return 2;
  }
  const fs::path in = argv[1];
  const fs::path out = argv[2];
  std::error_code ec;
  // An output directory that already exists is no error, so repeated runs can use the same one.
  fs::create_directories(out, ec);
  if (ec) {
    std::cerr << "cannot create " << out << ": " << ec.message() << "\n";
    return 1;
  }
  std::vector<fs::path> artifacts;
  for (const auto& entry : fs::directory_iterator(in, ec)) {
    if (entry.path().extension() == ".json") artifacts.push_back(entry.path());
  }
  std::sort(artifacts.begin(), artifacts.end());
  const qx::viz::VizConfig config = qx::viz::VizConfig::defaults();
  int failures = 0;
  for (const fs::path& artifact : artifacts) {
    auto text = qx::core::read_file_text(artifact);
    if (!text) {
      std::cerr << artifact.string() << ": " << text.error().to_string() << "\n";
      // An unreadable artifact counts once, although three outputs are skipped; render failures
      // count per format.
      ++failures;
      continue;
    }
    const std::string kind = artifact.stem().string();
    for (const char* extension : {".svg", ".png", ".pdf"}) {
      const fs::path target = out / (kind + extension);
      if (auto done = qx::viz_render::render_artifact_to_file(*text, kind, target, config); !done) {
        std::cerr << target.string() << ": " << done.error().to_string() << "\n";
        ++failures;
      } else {
        std::cout << target.string() << "\n";
      }
    }
  }
  return failures == 0 ? 0 : 1;
}
