// The yields table: one row per sample (in order of first appearance over
// the channels), one column per channel, then "Total MC" and "Data" rows,
// every number to one decimal. The header says whether the yields are
// post-fit or (no fit moved them) pre-fit. The canvas is sized from the
// table.
#include <algorithm>

#include "viz_render/experiment_label.hpp"
#include "viz_render/plot_number.hpp"
#include "viz_render/plots/plot_support.hpp"
#include "viz_render/plots/plots.hpp"

namespace qx::viz_render {

RenderResult<std::string> plot_yields(const viz::YieldsArtifact& artifact, const VizConfig& config) {
  if (artifact.channels.empty()) return placeholder_svg("No yields data");

  std::vector<std::string_view> names;
  for (const viz::YieldsChannel& ch : artifact.channels) {
    for (const viz::YieldsSample& s : ch.samples) {
      if (std::find(names.begin(), names.end(), s.name) == names.end()) names.push_back(s.name);
    }
  }
  auto measurer = TextMeasurer::create();
  if (!measurer) return fail(measurer.error());

  const double nc = static_cast<double>(artifact.channels.size());
  const double ns = static_cast<double>(names.size());
  const double width = std::max(120.0 + 90.0 * nc + 30.0, 300.0);
  const double height = std::max((ns + 3.0) * 18.0 + 80.0, 200.0);
  SvgCanvas canvas(std::move(*measurer), width, height);
  experiment_label_text(canvas, 15.0, 35.0, width - 30.0, height - 50.0, config);

  const double t = config.font.tick_size;
  const double r = 0.9 * t;
  const double table_right = 135.0 + 90.0 * nc;
  const auto column_x = [](std::size_t j) { return 221.0 + 90.0 * static_cast<double>(j); };

  // The table shows the post-fit yields; without a fit they are the pre-fit
  // ones, and the header says which.
  bool postfit = false;
  for (const viz::YieldsChannel& ch : artifact.channels) {
    for (const viz::YieldsSample& sample : ch.samples) postfit = postfit || sample.postfit != sample.prefit;
  }
  canvas.add_text(15.0, 40.0, postfit ? "Sample (post-fit)" : "Sample (pre-fit)",
                  text_style(t, TextAnchor::Start, TextBaseline::Auto, kBlack, true));
  for (std::size_t j = 0; j < artifact.channels.size(); ++j) {
    // Right-aligned over the column's numbers.
    canvas.add_text(column_x(j), 40.0,
                    fit_text(canvas.measurer(), FontFace::Bold, artifact.channels[j].channel_name, t, 86.0),
                    text_style(t, TextAnchor::End, TextBaseline::Auto, kBlack, true));
  }
  canvas.add_line(15.0, 50.8, table_right, 50.8, stroke(rgb(0xc8, 0xc8, 0xc8), 0.5));

  for (std::size_t k = 0; k < names.size(); ++k) {
    const double row_y = static_cast<double>(k + 1) * 18.0 + 40.0;
    if (k % 2 == 0) {
      canvas.add_rect(15.0, row_y - 18.0 * 0.3, 120.0 + 90.0 * nc, 18.0, filled(rgb(0xf8, 0xf8, 0xfa)));
    }
    canvas.add_text(17.0, row_y, fit_text(canvas.measurer(), FontFace::Regular, names[k], r, 150.0),
                    text_style(r, TextAnchor::Start, TextBaseline::Auto));
    for (std::size_t j = 0; j < artifact.channels.size(); ++j) {
      const auto& samples = artifact.channels[j].samples;
      const auto it = std::find_if(samples.begin(), samples.end(), [&](const auto& s) { return s.name == names[k]; });
      canvas.add_text(column_x(j), row_y, it == samples.end() ? std::string("\u2014") : plot_number(it->postfit, 1),
                      text_style(r, TextAnchor::End, TextBaseline::Auto));
    }
  }

  const double y_total = (ns + 1.0) * 18.0 + 40.0;
  canvas.add_line(15.0, y_total - 7.2, table_right, y_total - 7.2, stroke(rgb(0x96, 0x96, 0x96), 0.5));
  canvas.add_text(17.0, y_total, "Total MC", text_style(r, TextAnchor::Start, TextBaseline::Auto, kBlack, true));
  for (std::size_t j = 0; j < artifact.channels.size(); ++j) {
    canvas.add_text(column_x(j), y_total, plot_number(artifact.channels[j].total_postfit, 1),
                    text_style(r, TextAnchor::End, TextBaseline::Auto, kBlack, true));
  }

  const double y_data = (ns + 2.0) * 18.0 + 40.0;
  canvas.add_text(17.0, y_data, "Data", text_style(r, TextAnchor::Start, TextBaseline::Auto, kBlack, true));
  for (std::size_t j = 0; j < artifact.channels.size(); ++j) {
    const viz::YieldsChannel& ch = artifact.channels[j];
    if (channel_blinded(config, ch.channel_name, ch.data_is_blinded)) {
      canvas.add_text(column_x(j), y_data, "BLIND", text_style(r, TextAnchor::End, TextBaseline::Auto));
    } else {
      // To the column's one decimal, as the yields above it.
      canvas.add_text(column_x(j), y_data, plot_number(ch.data, 1),
                      text_style(r, TextAnchor::End, TextBaseline::Auto, kBlack, true));
    }
  }
  return std::move(canvas).finish();
}

}  // namespace qx::viz_render
