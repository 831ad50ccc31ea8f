/*
 * Takes an artifact's JSON to the bytes of one output format and, on request, into a file. The
 * path gives the format's name, render_artifact draws the SVG and converts it for PNG or PDF, and
 * the write comes last, so that a failed drawing never reaches the disk. Drawing and conversion
 * errors pass up unchanged; those of the configuration reader and the file writer become a
 * RenderError here.
 */
#include "viz_render/render.hpp"

#include "core/files.hpp"
#include "core/text_utf8.hpp"
#include "viz/config/load_viz_config.hpp"
#include "viz_render/convert/svg_convert.hpp"
#include "viz_render/dispatch.hpp"
#include "viz_render/element_limit.hpp"

namespace qx::viz_render {

RenderResult<viz::VizConfig> load_viz_config(std::optional<std::string_view> text, const viz::VizConfig& base) {
  auto config = viz::load_viz_config(text, base);
  if (!config) return fail(RenderError::config(config.error().to_string()));
  return std::move(*config);
}

RenderResult<std::string> render_artifact(std::string_view json, std::string_view kind, std::string_view format,
                                          const viz::VizConfig& config) {
  // The limit is set in this branch alone, as SVG text goes through no converter, and it has to
  // stay alive until the drawing is done.
  if (format == "png" || format == "pdf") {
    // The converters load no more than kMaxConvertibleElements: a larger
    // plot is refused while it is drawn, before its document is written.
    const ElementLimit limit(kMaxConvertibleElements,
                             format == "png" ? &RenderError::png_encoding : &RenderError::pdf_conversion);
    if (format == "pdf" && config.output.page_size) {
      // A list too long for one page goes on as many as it needs.
      auto pages = render_artifact_pages(json, kind, config);
      if (!pages) return fail(std::move(pages.error()));
      return svg_to_pdf_pages(*pages, *config.output.page_size);
    }
    auto svg = render_artifact_svg(json, kind, config);
    if (!svg) return fail(std::move(svg.error()));
    if (format == "png") return svg_to_png(*svg, config.output.dpi);
    return svg_to_pdf(*svg);
  }
  auto svg = render_artifact_svg(json, kind, config);
  if (!svg) return fail(std::move(svg.error()));
  if (format == "svg") return std::move(*svg);
  return fail(RenderError::unknown_format(std::string(format)));
}

std::string output_format_from_path(const std::filesystem::path& output) {
  const std::string name = output.filename().string();
  // ".." has its last dot at index 1, so the test for a leading dot below would let it through
  // with nothing after the dot.
  if (name.empty() || name == "..") return "svg";
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return "svg";
  // "a.b.PDF" gives "PDF", which render_artifact then refuses, as it compares exactly.
  std::string extension = name.substr(dot + 1);
  if (!core::is_well_formed_utf8(extension)) return "svg";
  return extension;
}

RenderResult<void> render_artifact_to_file(std::string_view json, std::string_view kind,
                                           const std::filesystem::path& output, const viz::VizConfig& config) {
  auto bytes = render_artifact(json, kind, output_format_from_path(output), config);
  if (!bytes) return fail(std::move(bytes.error()));
  if (auto written = core::write_file_atomic(output, *bytes); !written) {
    // A writer's failure of another type keeps its message, wrapped in an IoError so that the Io
    // kind has one payload type.
    if (const core::IoError* io = written.error().as_io()) return fail(RenderError::io(*io));
    return fail(RenderError::io(core::IoError{written.error().payload_text(), 0}));
  }
  return {};
}

}  // namespace qx::viz_render
