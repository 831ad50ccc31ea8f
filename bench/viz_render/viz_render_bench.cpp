// SVG: the example three-channel distributions artifact rendered whole
// (reading, measuring, drawing, writing) against the floor of encoding the
// three embedded faces in base64, the font block that dominates every
// document (the renderer builds that block once per process).
// PNG at 220 dpi: svg_to_png against librsvg parsing and cairo rasterising
// and encoding the same SVG text directly (the font configuration set up
// once per process for both).
#include <benchmark/benchmark.h>

#include <cairo.h>
#include <librsvg/rsvg.h>
#include <openssl/evp.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "viz/config/viz_config.hpp"
#include "viz/records/distributions_record.hpp"
#include "viz_render/convert/font_setup.hpp"
#include "viz_render/convert/svg_convert.hpp"
#include "viz_render/dispatch.hpp"
#include "viz_render/fonts/embedded_fonts.hpp"
#include "viz_render/text_measure.hpp"

namespace {

// Reads the file on the first call only; the string then lives as long as the process, so callers
// may keep the reference. A throw leaves the static uninitialised, and the next call tries the
// file again.
const std::string& artifact() {
  static const std::string text = [] {
    std::ifstream in(std::string(TARVELIN_SOURCE_DIR) + "/examples/artifacts/distributions.json");
    if (!in) throw std::runtime_error("examples/artifacts/distributions.json not found");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }();
  return text;
}

// Rendered from artifact() on first use and then kept, so both PNG benchmarks rasterise the same
// text.
const std::string& svg() {
  static const std::string text =
      *qx::viz_render::render_artifact_svg(artifact(), "distributions", qx::viz::VizConfig::defaults());
  return text;
}

void BM_Base64Faces(benchmark::State& state) {
  std::string out;
  for (auto _ : state) {
    out.clear();
    for (auto face : qx::viz_render::kFontFaces) {
      const auto bytes = qx::viz_render::embedded_face_bytes(face);
      const std::size_t at = out.size();
      // Base64 turns each 3 bytes, or a shorter last group, into 4 characters, and EVP_EncodeBlock
      // writes a NUL after them. Ten bytes need 4 * ((10 + 2) / 3) + 1 = 17 places.
      out.resize(at + 4 * ((bytes.size() + 2) / 3) + 1);
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data() + at), bytes.data(), static_cast<int>(bytes.size()));
      // Drops the NUL, so the next face starts right after the last character of this one.
      out.pop_back();
    }
    benchmark::DoNotOptimize(out.data());
  }
  // `out` holds the text of all faces from the last iteration, so the rate counts base64
  // characters written, not font bytes read.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * out.size()));
}
BENCHMARK(BM_Base64Faces)->Unit(benchmark::kMicrosecond);

void BM_SvgDistributions3(benchmark::State& state) {
  const qx::viz::VizConfig config = qx::viz::VizConfig::defaults();
  std::size_t size = 0;
  for (auto _ : state) {
    auto out = qx::viz_render::render_artifact_svg(artifact(), "distributions", config);
    if (!out) state.SkipWithError(out.error().to_string().c_str());
    size = out->size();
    benchmark::DoNotOptimize(out->data());
  }
  state.counters["svg_bytes"] = static_cast<double>(size);
}
BENCHMARK(BM_SvgDistributions3)->Unit(benchmark::kMicrosecond);

// The two fixed costs inside every SVG rendering: parsing the three faces
// and reading the artifact.
void BM_TextMeasurerCreate(benchmark::State& state) {
  // The measurer is destroyed at the end of each pass, so its teardown is part of the time.
  for (auto _ : state) {
    auto measurer = qx::viz_render::TextMeasurer::create();
    benchmark::DoNotOptimize(measurer);
  }
}
BENCHMARK(BM_TextMeasurerCreate)->Unit(benchmark::kMicrosecond);

void BM_ReadDistributions3(benchmark::State& state) {
  for (auto _ : state) {
    auto record = qx::viz::DistributionsArtifact::deserialize(artifact());
    benchmark::DoNotOptimize(record);
  }
}
BENCHMARK(BM_ReadDistributions3)->Unit(benchmark::kMicrosecond);

void BM_PngAt220(benchmark::State& state) {
  // Runs before the loop to keep the font set-up out of the timing; a returned value means failure
  // and carries the message.
  if (auto failed = qx::viz_render::ensure_embedded_font_config()) state.SkipWithError(failed->c_str());
  for (auto _ : state) {
    auto png = qx::viz_render::svg_to_png(svg(), 220);
    if (!png) state.SkipWithError(png.error().to_string().c_str());
    benchmark::DoNotOptimize(png->data());
  }
}
BENCHMARK(BM_PngAt220)->Unit(benchmark::kMillisecond);

// Counts the PNG bytes and drops them, so encoding is timed without a file or a buffer. Any status
// but success would make cairo stop writing.
cairo_status_t discard(void* closure, const unsigned char*, unsigned int length) {
  *static_cast<std::size_t*>(closure) += length;
  return CAIRO_STATUS_SUCCESS;
}

void BM_RsvgCairoAlone(benchmark::State& state) {
  if (auto failed = qx::viz_render::ensure_embedded_font_config()) state.SkipWithError(failed->c_str());
  const std::string& text = svg();
  // SVG points are 72 to the inch, so one unit becomes 220 / 72, about 3.06 pixels.
  const double scale = 220.0 / 72.0;
  for (auto _ : state) {
    RsvgHandle* handle = rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(text.data()), text.size(), nullptr);
    // The pixel size is the viewport below times `scale`: 518.4 gives 1584, and 393.12 gives
    // 1201.2, cut to 1201. The two must change together.
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1584, 1201);
    cairo_t* cr = cairo_create(surface);
    // A new ARGB32 surface is fully transparent; the white paint gives the drawing an opaque
    // background.
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_scale(cr, scale, scale);
    const RsvgRectangle viewport{0, 0, 518.4, 393.12};
    rsvg_handle_render_document(handle, cr, &viewport, nullptr);
    cairo_destroy(cr);
    std::size_t written = 0;
    cairo_surface_write_to_png_stream(surface, discard, &written);
    // The context is already gone, so this drops the last reference and frees about 7.6 MB of
    // pixels in each iteration.
    cairo_surface_destroy(surface);
    g_object_unref(handle);
    benchmark::DoNotOptimize(written);
  }
}
BENCHMARK(BM_RsvgCairoAlone)->Unit(benchmark::kMillisecond);

}  // namespace
