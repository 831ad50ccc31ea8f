// The correlation matrix: a square grid of cells on the blue-white-red map,
// names along the left and slanted along the bottom, a colour bar, and the
// values written in the cells when the cells hold them. The canvas is sized
// from the matrix; large matrices take smaller cells. A matrix cut from a
// larger one ends with a note of how many of how many parameters it shows.
#include <algorithm>
#include <cmath>

#include "core/number_text.hpp"
#include "viz_render/experiment_label.hpp"
#include "viz_render/plot_number.hpp"
#include "viz_render/plots/plot_support.hpp"
#include "viz_render/plots/plots.hpp"

namespace qx::viz_render {

RenderResult<std::string> plot_corr(const viz::CorrArtifact& artifact, const VizConfig& config) {
  const auto& names = artifact.parameter_names;
  if (names.empty()) return placeholder_svg("No correlation data");
  const std::size_t n = names.size();
  if (auto e = require_length("corr", artifact.corr, n)) return fail(std::move(*e));
  bool any_finite = false;
  for (std::size_t i = 0; i < n; ++i) {
    if (auto e = require_length("corr[" + std::to_string(i) + "]", artifact.corr[i], n)) return fail(std::move(*e));
    any_finite = any_finite || std::any_of(artifact.corr[i].begin(), artifact.corr[i].begin() + n, finite);
  }
  if (!any_finite) return placeholder_svg("No correlation data");

  auto measurer = TextMeasurer::create();
  if (!measurer) return fail(measurer.error());

  const double ts = config.font.tick_size;
  // Cells of 22 up to 20 parameters; beyond, smaller cells that keep the
  // matrix near 900 units across (at least 6 each), so a large matrix stays
  // an image a viewer can open.
  const double c = n <= 20 ? 22.0 : std::clamp(900.0 / static_cast<double>(n), 6.0, 14.0);
  const double v = static_cast<double>(n) * c;
  const double label_size = std::min(0.85 * ts, 0.9 * c);
  std::vector<std::string> labels;
  labels.reserve(n);
  double longest = 0.0;
  for (const std::string& name : names) {
    labels.push_back(fit_text(*measurer, FontFace::Regular, name, label_size, 180.0));
    longest = std::max(longest, measurer->text_width(FontFace::Regular, labels.back(), label_size).width);
  }
  const double lw = std::max(longest, 40.0);
  // The slanted names under the matrix reach lw / sqrt(2) below it.
  const double below = 0.7072 * lw + 12.0;
  const double left = lw + 10.0;
  // Wide enough for the experiment label above a small matrix.
  const double canvas_width = std::max(v + lw + 70.0, left + 300.0);
  // A matrix cut from a larger one says so under its names.
  const bool cut = artifact.total_parameters && *artifact.total_parameters > n;
  SvgCanvas canvas(std::move(*measurer), canvas_width, 35.0 + v + below + (cut ? ts + 12.0 : 0.0));
  experiment_label_text(canvas, left, 35.0, canvas_width - left - 10.0, v, config);

  // Values go into cells that hold them: at most 8 high, the widest value
  // text with a margin of two on each side; none when that is below 5.5.
  const double widest_value = canvas.measurer().text_width(FontFace::Regular, "\u22120.00", 8.0).width;
  const double value_size = std::min(8.0, 8.0 * (c - 4.0) / widest_value);
  const bool values = value_size >= 5.5;
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < n; ++j) {
      const double x = artifact.corr[i][j];
      if (!finite(x)) continue;
      const double cell_x = left + static_cast<double>(j) * c;
      const double cell_y = 35.0 + static_cast<double>(i) * c;
      canvas.add_rect(cell_x, cell_y, c, c, filled(diverging_color(x)));
      if (values) {
        canvas.add_text(
            cell_x + c / 2.0, cell_y + c / 2.0, plot_number(x, 2),
            text_style(value_size, TextAnchor::Middle, TextBaseline::Central, std::fabs(x) > 0.6 ? kWhite : kBlack));
      }
    }
  }
  for (std::size_t i = 0; i < n; ++i) {
    canvas.add_text(left - 4.0, 35.0 + (static_cast<double>(i) + 0.5) * c, labels[i],
                    text_style(label_size, TextAnchor::End, TextBaseline::Central));
  }
  for (std::size_t j = 0; j < n; ++j) {
    TextStyle slanted = text_style(label_size, TextAnchor::End, TextBaseline::Central);
    slanted.rotation = -45.0;
    canvas.add_text(left + (static_cast<double>(j) + 0.5) * c, 35.0 + v + 4.0, labels[j], slanted);
  }
  for (int m = 0; m < 50; ++m) {
    const double value = m * 2.0 / -49.0 + 1.0;
    canvas.add_rect(left + v + 10.0, 35.0 + m * (v / 50.0), 20.0, v / 50.0 + 0.5, filled(diverging_color(value)));
  }
  const double bar_label_x = left + v + 10.0 + 20.0 + 3.0;
  const TextStyle bar_label = text_style(label_size, TextAnchor::Start, TextBaseline::Central);
  // The end numbers sit just inside the bar's ends.
  const double inset = 0.5 * canvas.measurer().text_width(FontFace::Regular, "", label_size).cap_height + 1.0;
  canvas.add_text(bar_label_x, 35.0 + inset, "+1.0", bar_label);
  canvas.add_text(bar_label_x, v * 0.5 + 35.0, "0.0", bar_label);
  canvas.add_text(bar_label_x, 35.0 + v - inset, "\u22121.0", bar_label);

  if (cut) {
    canvas.add_text(canvas_width - 10.0, 35.0 + v + below + ts + 4.0,
                    std::to_string(n) + " of " + std::to_string(*artifact.total_parameters) + " parameters shown",
                    text_style(ts, TextAnchor::End, TextBaseline::Auto, rgb(0x50, 0x50, 0x50)));
  }

  const StrokeStyle border = stroke(kBlack, 0.5);
  canvas.add_line(left, 35.0, left + v, 35.0, border);
  canvas.add_line(left, 35.0 + v, left + v, 35.0 + v, border);
  canvas.add_line(left, 35.0, left, 35.0 + v, border);
  canvas.add_line(left + v, 35.0, left + v, 35.0 + v, border);
  return std::move(canvas).finish();
}

}  // namespace qx::viz_render
