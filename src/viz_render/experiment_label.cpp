#include "viz_render/experiment_label.hpp"

#include <algorithm>

#include "core/number_text.hpp"

namespace qx::viz_render {

void experiment_label_text(SvgCanvas& canvas, double x, double y, double w, double /*h*/,
                           const viz::VizConfig& config) {
  const viz::ExperimentConfig& e = config.experiment;
  if (e.name.empty()) return;
  const TextMeasurer& measurer = canvas.measurer();
  const double y0 = y - 6.0;
  const double x0 = x + 0.02 * w;
  const double n = config.font.label_size * 1.3;
  // A long name or status is cut to what the plot's width leaves it.
  std::string name = fit_text(measurer, FontFace::Bold, e.name, n, std::max(0.6 * w, 40.0));
  const double name_width = measurer.text_width(FontFace::Bold, name, n).width;
  canvas.add_text(x0, y0, std::move(name), TextStyle{n, kBlack, TextAnchor::Start, TextBaseline::Auto, true, false, {}});
  double used = x0 + name_width;
  if (!e.status.empty()) {
    std::string status = fit_text(measurer, FontFace::Italic, e.status, n * 0.85, std::max(0.35 * w, 30.0));
    used += 5.0 + measurer.text_width(FontFace::Italic, status, n * 0.85).width;
    canvas.add_text(x0 + name_width + 5.0, y0, std::move(status),
                    TextStyle{n * 0.85, kBlack, TextAnchor::Start, TextBaseline::Auto, false, true, {}});
  }
  std::string right;
  if (e.sqrt_s_tev > 0.0) right = "\u221As = " + core::format_shortest(e.sqrt_s_tev) + " TeV";
  if (e.lumi_fb_inv > 0.0) {
    if (!right.empty()) right += ", ";
    right += core::format_shortest(e.lumi_fb_inv) + " fb\u207B\u00B9";
  }
  if (right.empty()) return;
  const double ts = config.font.tick_size;
  const double right_width = measurer.text_width(FontFace::Regular, right, ts).width;
  // Right-aligned with the plot area; on a plot too narrow for both texts,
  // as far right as the canvas goes, and left out when even that is short.
  double right_x = x + w;
  if (right_x - right_width < used + 10.0) right_x = std::min(canvas.width() - 4.0, used + 10.0 + right_width);
  if (right_x - right_width < used + 10.0) return;
  canvas.add_text(right_x, y0, std::move(right),
                  TextStyle{ts, rgb(0x50, 0x50, 0x50), TextAnchor::End, TextBaseline::Auto, false, false, {}});
}

}  // namespace qx::viz_render
