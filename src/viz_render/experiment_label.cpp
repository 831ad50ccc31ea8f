#include "viz_render/experiment_label.hpp"

#include "core/number_text.hpp"

namespace qx::viz_render {

void experiment_label_text(SvgCanvas& canvas, double x, double y, double w, double /*h*/,
                           const viz::VizConfig& config) {
  const viz::ExperimentConfig& e = config.experiment;
  if (e.name.empty()) return;
  const double y0 = y - 6.0;
  const double x0 = x + 0.02 * w;
  const double n = config.font.label_size * 1.3;
  canvas.add_text(x0, y0, e.name, TextStyle{n, kBlack, TextAnchor::Start, TextBaseline::Auto, true, false, {}});
  const double name_width = canvas.measurer().text_width(FontFace::Bold, e.name, n).width;
  if (!e.status.empty()) {
    canvas.add_text(x0 + name_width + 5.0, y0, e.status,
                    TextStyle{n * 0.85, kBlack, TextAnchor::Start, TextBaseline::Auto, false, true, {}});
  }
  std::string right;
  if (e.sqrt_s_tev > 0.0) right = "\u221As = " + core::format_shortest(e.sqrt_s_tev) + " TeV";
  if (e.lumi_fb_inv > 0.0) {
    if (!right.empty()) right += ", ";
    right += core::format_shortest(e.lumi_fb_inv) + " fb\u207B\u00B9";
  }
  if (!right.empty()) {
    canvas.add_text(
        x + w, y0, std::move(right),
        TextStyle{config.font.tick_size, rgb(0x50, 0x50, 0x50), TextAnchor::End, TextBaseline::Auto, false, false, {}});
  }
}

}  // namespace qx::viz_render
