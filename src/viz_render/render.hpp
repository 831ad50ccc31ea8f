// The renderer's public face: a plot artifact (its kind and JSON text) and a
// plot configuration in, the plot out as SVG text, a PNG image or a PDF, in memory or written to a file whose extension names the format.
// Every call is independent and runs on the calling thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "viz/config/viz_config.hpp"
#include "viz_render/render_error.hpp"

namespace qx::viz_render {

// The plot configuration from a YAML (or JSON) text, or the built-in one
// when there is no text; a reading failure is RenderError::Config carrying
// the reader's message. `base` as in viz/config/load_viz_config.hpp.
RenderResult<viz::VizConfig> load_viz_config(std::optional<std::string_view> text,
                                             const viz::VizConfig& base = viz::VizConfig::defaults());

// The plot's bytes in `format`: "svg" (the SVG text unchanged), "png" (at
// config.output.dpi) or "pdf" (with output.page_size on pages of that
// size, as many as a long list needs); compared exactly. Errors of the drawing come
// first; then any other format gives UnknownFormat carrying the format.
RenderResult<std::string> render_artifact(std::string_view json, std::string_view kind, std::string_view format,
                                          const viz::VizConfig& config);

// The format named by the output file's extension: the text after the last
// "." of the file name, as written (no case folding); "svg" when the name
// has no dot, its only dot is its first character, it is ".." or missing,
// or the extension is not UTF-8.
std::string output_format_from_path(const std::filesystem::path& output);

// Renders in the format of the output path and writes the bytes whole
// (temporary file, then rename): a failure of the drawing or the conversion
// writes nothing and leaves an existing file as it was; a failed write is Io.
RenderResult<void> render_artifact_to_file(std::string_view json, std::string_view kind,
                                           const std::filesystem::path& output, const viz::VizConfig& config);

}  // namespace qx::viz_render
