#include "viz_render/experiment_label.hpp"

#include <algorithm>

#include "core/number_text.hpp"

namespace qx::viz_render {

namespace {

// The energy and luminosity text, empty when the configuration states
// neither.
std::string energy_text(const viz::ExperimentConfig& e) {
  std::string right;
  if (e.sqrt_s_tev > 0.0) right = "\u221As = " + core::format_shortest(e.sqrt_s_tev) + " TeV";
  if (e.lumi_fb_inv > 0.0) {
    if (!right.empty()) right += ", ";
    right += core::format_shortest(e.lumi_fb_inv) + " fb\u207B\u00B9";
  }
  return right;
}

}  // namespace

void experiment_label_text(SvgCanvas& canvas, double x, double y, double w, double /*h*/,
                           const viz::VizConfig& config) {
  const viz::ExperimentConfig& e = config.experiment;
  if (e.name.empty()) return;
  const TextMeasurer& measurer = canvas.measurer();
  const double y0 = y - 6.0;
  const double x0 = x + 0.02 * w;
  double n = config.font.label_size * 1.3;
  const double ts = config.font.tick_size;
  std::string right = energy_text(e);
  const double right_width = right.empty() ? 0.0 : measurer.text_width(FontFace::Regular, right, ts).width;
  // On a narrow plot the name and status are set smaller (to 0.7 of their
  // size) before either is cut.
  const double whole = measurer.text_width(FontFace::Bold, e.name, n).width +
                       (e.status.empty() ? 0.0 : 5.0 + measurer.text_width(FontFace::Italic, e.status, 0.85 * n).width);
  if (whole > 0.96 * w) n *= std::max(0.7, 0.96 * w / whole);
  // A long name or status is cut to what the plot's width leaves it.
  std::string name = fit_text(measurer, FontFace::Bold, e.name, n, std::max(0.6 * w, 40.0));
  const double name_width = measurer.text_width(FontFace::Bold, name, n).width;
  std::string status;
  double status_width = 0.0;
  if (!e.status.empty()) {
    status = fit_text(measurer, FontFace::Italic, e.status, n * 0.85,
                      std::max({0.35 * w, 0.96 * w - name_width - 5.0, 30.0}));
    status_width = 5.0 + measurer.text_width(FontFace::Italic, status, n * 0.85).width;
  }
  // The energy and luminosity stay inside the plot's width, right-aligned
  // with it: beside the name and status when the three fit on one line,
  // else on a line of their own between them and the plot (the name and
  // status move up by that line, into the margin above every plot).
  const bool own_line = !right.empty() && x0 + name_width + status_width + 10.0 + right_width > x + w;
  const double name_y = own_line ? y0 - (ts + 4.0) : y0;
  canvas.add_text(x0, name_y, std::move(name),
                  TextStyle{n, kBlack, TextAnchor::Start, TextBaseline::Auto, true, false, {}});
  if (!status.empty()) {
    canvas.add_text(x0 + name_width + 5.0, name_y, std::move(status),
                    TextStyle{n * 0.85, kBlack, TextAnchor::Start, TextBaseline::Auto, false, true, {}});
  }
  if (right.empty()) return;
  // On a plot narrower than the text itself, it is cut to the plot's width.
  if (right_width > w) right = fit_text(measurer, FontFace::Regular, right, ts, std::max(w, 20.0));
  canvas.add_text(x + w, y0, std::move(right),
                  TextStyle{ts, rgb(0x50, 0x50, 0x50), TextAnchor::End, TextBaseline::Auto, false, false, {}});
}

}  // namespace qx::viz_render
