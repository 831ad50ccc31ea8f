// Unfolding: the response matrix as a grid of cells shaded from white to
// the expected colour (canvas sized from the matrix), and the unfolded
// spectrum as points with error bars over pale truth bars.
#include <algorithm>
#include <cmath>

#include "core/number_text.hpp"
#include "viz_render/experiment_label.hpp"
#include "viz_render/layout/legend.hpp"
#include "viz_render/plot_number.hpp"
#include "viz_render/plots/plot_support.hpp"
#include "viz_render/plots/plots.hpp"

namespace qx::viz_render {

// Draws two independent figures, a matrix as a shaded grid and a spectrum as points over bars,
// each returned as an SVG string. Both check the lengths of their input columns before any indexed
// access, then create the text measurer and hand it over to the canvas, after which it must not be
// used directly. The grid derives its canvas size from its cell count, whereas the spectrum takes
// its layout from the configuration and maps values through shared axes.
RenderResult<std::string> plot_response_matrix(const viz::ResponseMatrixArtifact& artifact, const VizConfig& config) {
  const auto& matrix = artifact.matrix;
  if (matrix.empty()) return placeholder_svg("No unfolding data");
  const std::size_t rows = matrix.size();
  const std::size_t cols = matrix.front().size();
  // With zero columns there is no cell to test, so this starts true and an empty grid is drawn
  // instead of the placeholder.
  bool any_finite = cols == 0;
  for (std::size_t i = 0; i < rows; ++i) {
    // The first row sets the width; checking each row here is what allows begin() + cols below and
    // matrix[i][j] later.
    if (auto e = require_length("matrix[" + std::to_string(i) + "]", matrix[i], cols)) return fail(std::move(*e));
    any_finite = any_finite || std::any_of(matrix[i].begin(), matrix[i].begin() + cols, finite);
  }
  if (!any_finite) return placeholder_svg("No unfolding data");
  auto measurer = TextMeasurer::create();
  if (!measurer) return fail(measurer.error());

  const std::size_t n = std::max(rows, cols);
  // The longer side picks the cell size for both directions, keeping cells square: 10 rows by 30
  // columns gives 14 units, so w = 420 and h = 140.
  const double s = n < 21 ? 22.0 : 14.0;
  const double w = s * static_cast<double>(cols);
  const double h = s * static_cast<double>(rows);
  SvgCanvas canvas(std::move(*measurer), 60.0 + w + 40.0, 60.0 + h + 40.0);
  experiment_label_text(canvas, 60.0, 35.0, w, h, config);

  double vmax = 0.0;
  for (const auto& row : matrix) vmax = finite_max(vmax, row);
  // The floor avoids a division by zero: a matrix of zeros gets v = 0 everywhere and stays white.
  vmax = std::max(vmax, 1e-10);
  const Color full = config.colors.expected;
  for (std::size_t i = 0; i < rows; ++i) {
    for (std::size_t j = 0; j < cols; ++j) {
      const double value = matrix[i][j];
      if (!finite(value)) continue;
      const double v = value / vmax;
      const double t = std::clamp(v, 0.0, 1.0);
      // Blends one channel linearly from white: t = 0.25 with c = 100 gives 25 + 191.25, rounded
      // to 216. The alpha below blends the same way, from opaque at t = 0 to the colour's own
      // alpha at t = 1.
      const auto mix = [t](std::uint8_t c) {
        return static_cast<std::uint8_t>(std::clamp(std::round(t * c + (1.0 - t) * 255.0), 0.0, 255.0));
      };
      const Color fill{mix(full.r), mix(full.g), mix(full.b), t * full.alpha + (1.0 - t)};
      const double x = 60.0 + static_cast<double>(j) * s;
      const double y = 35.0 + static_cast<double>(i) * s;
      canvas.add_rect(x, y, s, s, filled(fill));
      // At most 15 bins a side implies the 22 unit cells, so the fixed offset of 11 is the cell
      // centre; changing the cell size means changing it too.
      if (n <= 15) {
        canvas.add_text(x + 11.0, y + 11.0, plot_number(value, 2),
                        text_style(7.0, TextAnchor::Middle, TextBaseline::Central, v > 0.5 ? kWhite : kBlack));
      }
    }
  }
  const double ls = config.font.label_size;
  canvas.add_text(60.0 + w * 0.5, 35.0 + h + 20.0, "Truth bin", text_style(ls, TextAnchor::Middle, TextBaseline::Auto));
  TextStyle rotated = text_style(ls, TextAnchor::Middle, TextBaseline::Auto);
  rotated.rotation = -90.0;
  canvas.add_text(30.0, 35.0 + h * 0.5, "Reco bin", rotated);
  return std::move(canvas).finish();
}

RenderResult<std::string> plot_unfolding(const viz::UnfoldedSpectrumArtifact& artifact, const VizConfig& config) {
  const auto& values = artifact.values;
  const auto x_range = end_range(artifact.bin_edges, {0.0, 1.0});
  if (values.empty() || !x_range) return placeholder_svg("No unfolding data");
  // Truth bars stop at the shorter list. Without truth values bars is 0 and bin_edges needs no
  // length check, while 4 bars need 5 edges because bar j reads edges j and j + 1.
  const std::size_t bars = std::min(values.size(), artifact.truth_values.size());
  if (auto e = require_length("bins", artifact.bins, values.size())) return fail(std::move(*e));
  if (bars > 0) {
    if (auto e = require_length("bin_edges", artifact.bin_edges, bars + 1)) return fail(std::move(*e));
  }
  auto measurer = TextMeasurer::create();
  if (!measurer) return fail(measurer.error());

  // The y axis leaves 30% headroom above the highest upper error end: 10 with an error of 2 gives
  // 1.3 * 12 = 15.6. Non-finite sums are skipped.
  double m = 0.0;
  for (std::size_t i = 0; i < std::min(values.size(), artifact.errors_total.size()); ++i) {
    const double sum = values[i] + artifact.errors_total[i];
    if (finite(sum)) m = std::max(m, sum);
  }
  Axis x = linear_scale_ticks(x_range->first, x_range->second, 6);
  x.label = artifact.observable_label;
  Axis y = linear_scale_ticks(0.0, 1.3 * m, 5);
  y.label = artifact.y_label;
  auto [canvas, rect] = open_numeric_plot(std::move(*measurer), x, y, config);

  const Color expected = config.colors.expected;
  const ShapeStyle bar{with_alpha(expected, 0.2), expected, 1.0, 1.0};
  const double zero = map_y(y, rect, 0.0);
  for (std::size_t j = 0; j < bars; ++j) {
    const double x1 = map_x(x, rect, artifact.bin_edges[j]);
    const double x2 = map_x(x, rect, artifact.bin_edges[j + 1]);
    const double top = map_y(y, rect, artifact.truth_values[j]);
    if (!(finite(x1) && finite(x2) && finite(top))) continue;
    // SVG y grows downwards, so the rectangle starts at the bar's top and its height is the
    // distance down to the zero line.
    canvas.add_rect(x1, top, x2 - x1, zero - top, bar);
  }
  const Color observed = config.colors.observed;
  for (std::size_t j = 0; j < values.size(); ++j) {
    const viz::UnfoldedBin& b = artifact.bins[j];
    const double px = map_x(x, rect, (b.low + b.high) * 0.5);
    const double y1 = map_y(y, rect, b.value - b.error_total);
    const double y2 = map_y(y, rect, b.value + b.error_total);
    // The bar and the marker are tested separately, so a bin with a finite value but a non-finite
    // error still shows its point.
    if (finite(px) && finite(y1) && finite(y2)) canvas.add_vertical_error_bar(px, y1, y2, 3.0, stroke(observed, 1.0));
    const double py = map_y(y, rect, b.value);
    if (finite(px) && finite(py)) canvas.add_circle(px, py, MarkerStyle{observed, 2.5, false, true});
  }
  // Closes the clip opened with the plot, before the legend is drawn.
  canvas.pop_clip();

  std::vector<LegendEntry> legend{{"Unfolded", swatch::Marker{observed}}};
  if (!artifact.truth_values.empty()) legend.push_back({"Truth", swatch::Fill{expected}});
  draw_legend(canvas, rect, legend, config.font.size, false);
  return std::move(canvas).finish();
}

}  // namespace qx::viz_render
