// The fitted distributions of every channel of a distributions artifact, one
// panel per channel under each other: the stacked post-fit samples with the MC band and the data points (or a
// blinding notice) in the main pad, and the data-over-prediction ratio with
// its band and a reference line at 1 in the ratio pad below. The x axis
// ends at the outer bin edges. The ratio pad's range is the configured one,
// widened to hold every ratio point with its error bar where that stays
// readable; a point still outside it is marked at the pad's edge with an
// arrow and its value. With distributions.show_stat_band, the stat-only
// band is drawn over the total one in both pads.
#include <algorithm>

#include "viz_render/experiment_label.hpp"
#include "viz_render/layout/legend.hpp"
#include "viz_render/plot_number.hpp"
#include "viz_render/plots/plot_support.hpp"
#include "viz_render/plots/plots.hpp"
#include "viz_render/sample_colors.hpp"

namespace qx::viz_render {

namespace {

// Every per-bin list the plot reads must cover the n bins of `data_y`.
std::optional<RenderError> check_lengths(const viz::DistributionsChannelArtifact& ch, bool blinded, bool band,
                                         bool stat) {
  const std::size_t n = ch.data_y.size();
  if (auto e = require_length("bin_edges", ch.bin_edges, n + 1)) return e;
  for (std::size_t i = 0; i < ch.samples.size(); ++i) {
    if (auto e = require_length("samples[" + std::to_string(i) + "].postfit_y", ch.samples[i].postfit_y, n)) return e;
  }
  if (!blinded) {
    if (auto e = require_length("data_yerr_lo", ch.data_yerr_lo, n)) return e;
    if (auto e = require_length("data_yerr_hi", ch.data_yerr_hi, n)) return e;
  }
  if (band) {
    if (auto e = require_length("mc_band_postfit.lo", ch.mc_band_postfit->lo, n)) return e;
    if (auto e = require_length("mc_band_postfit.hi", ch.mc_band_postfit->hi, n)) return e;
  }
  if (ch.ratio_band) {
    if (auto e = require_length("ratio_band.lo", ch.ratio_band->lo, n)) return e;
    if (auto e = require_length("ratio_band.hi", ch.ratio_band->hi, n)) return e;
  }
  if (stat && ch.mc_band_postfit_stat) {
    if (auto e = require_length("mc_band_postfit_stat.lo", ch.mc_band_postfit_stat->lo, n)) return e;
    if (auto e = require_length("mc_band_postfit_stat.hi", ch.mc_band_postfit_stat->hi, n)) return e;
  }
  if (stat && ch.ratio_band_stat) {
    if (auto e = require_length("ratio_band_stat.lo", ch.ratio_band_stat->lo, n)) return e;
    if (auto e = require_length("ratio_band_stat.hi", ch.ratio_band_stat->hi, n)) return e;
  }
  if (!blinded) {
    if (auto e = require_length("ratio_y", ch.ratio_y, n)) return e;
    if (auto e = require_length("ratio_yerr_lo", ch.ratio_yerr_lo, n)) return e;
    if (auto e = require_length("ratio_yerr_hi", ch.ratio_yerr_hi, n)) return e;
  }
  return std::nullopt;
}

// The stat-only band of both pads: darker than the total band beneath it.
constexpr Color kStatBand{0, 0, 0, 0.18};

// The ratio pad's axis: the configured range, widened to hold every ratio
// point with its error bar as long as the span stays within three times the
// configured one (and above 0 when the configured range is); three ticks.
Axis ratio_axis(const viz::DistributionsChannelArtifact& ch, std::size_t n, bool blinded,
                std::pair<double, double> configured) {
  std::vector<RangedPoint> points;
  for (std::size_t b = 0; b < n && !blinded; ++b) {
    points.push_back({ch.ratio_y[b], ch.ratio_y[b] - ch.ratio_yerr_lo[b], ch.ratio_y[b] + ch.ratio_yerr_hi[b]});
  }
  auto [lo, hi] = hold_points(configured, points, 3.0 * (configured.second - configured.first));
  if (configured.first >= 0.0) lo = std::max(lo, 0.0);
  // Widening to whole steps never crosses 0 when the configured range is
  // above it.
  Axis axis = linear_scale_ticks(lo, hi, 3);
  if (configured.first >= 0.0 && axis.min < 0.0) axis = fixed_range_ticks(0.0, axis.max, 3);
  return axis;
}

// Data or ratio points: an error bar at each bin centre, then the marker.
void draw_points(SvgCanvas& canvas, const std::vector<double>& edges, const std::vector<double>& y,
                 const std::vector<double>& lo, const std::vector<double>& hi, std::size_t n, const Axis& ax,
                 const Axis& ay, const PlotRect& pad, Color color, double bar_width, double radius) {
  for (std::size_t b = 0; b < n; ++b) {
    const double cx = map_x(ax, pad, (edges[b] + edges[b + 1]) / 2.0);
    const double d = y[b];
    const double y1 = map_y(ay, pad, d - lo[b]);
    const double y2 = map_y(ay, pad, d + hi[b]);
    if (finite(cx) && finite(y1) && finite(y2)) canvas.add_line(cx, y1, cx, y2, stroke(color, bar_width));
    const double cy = map_y(ay, pad, d);
    if (finite(cx) && finite(cy)) canvas.add_circle(cx, cy, MarkerStyle{color, radius, false, true});
  }
}

// The rectangle of a bin between two values, or none when a corner has no
// position.
std::optional<std::array<double, 4>> bin_rect(const Axis& ax, const Axis& ay, const PlotRect& pad, double e0, double e1,
                                              double lo, double hi) {
  const double x1 = map_x(ax, pad, e0);
  const double x2 = map_x(ax, pad, e1);
  const double top = map_y(ay, pad, hi);
  const double bottom = map_y(ay, pad, lo);
  if (!(finite(x1) && finite(x2) && finite(top) && finite(bottom))) return std::nullopt;
  return std::array<double, 4>{x1, top, x2 - x1, bottom - top};
}

// One channel's panel: a complete plot (label, main pad, ratio pad, legend)
// whose top edge is at `oy` on the canvas.
// `colors` holds every sample of the artifact: a sample keeps its colour in
// every channel and in the other plots of the model.
void draw_channel(SvgCanvas& canvas, const viz::DistributionsChannelArtifact& ch, const VizConfig& config,
                  const SampleColors& colors, std::pair<double, double> x_range, double oy, double height) {
  const std::size_t n = ch.data_y.size();
  const bool blinded = ch.data_is_blinded.value_or(false);
  const bool band = config.distributions.show_mc_band && ch.mc_band_postfit.has_value();
  const double width = canvas.width();
  const bool stat = config.distributions.show_stat_band;
  const auto sample_color = [&](std::size_t i) { return colors.of(ch.samples[i].name); };
  const Color observed = config.colors.observed;
  const double ls = config.font.label_size;
  const double ts = config.font.tick_size;
  const double top = oy + label_top_margin(config);
  const double m = height - label_top_margin(config) - (ts + ls + 20.0);

  std::vector<LegendEntry> legend;
  for (std::size_t i = 0; i < ch.samples.size(); ++i) {
    legend.push_back({ch.samples[i].name, swatch::Fill{sample_color(i)}});
  }
  legend.push_back({"Data", swatch::Marker{observed}});
  if (stat && ch.mc_band_postfit_stat) {
    if (band) legend.push_back({"Total unc.", swatch::Hatch{rgb(100, 100, 100)}});
    legend.push_back({"Stat. unc.", swatch::Fill{kStatBand}});
  }
  // The legend sits in the top right corner of the main pad: the y range
  // leaves it the room it needs above the tallest bin.
  const double legend_height = static_cast<double>(legend.size()) * (config.font.size + 4.0) + 17.0;
  const double main_height = 0.75 * m - 4.0;
  const double free_fraction = std::clamp(1.0 - legend_height / main_height - 0.05, 0.3, 1.0 / 1.3);

  double ymax = finite_max(finite_max(0.0, ch.data_y), ch.total_postfit_y);
  for (std::size_t b = 0; b < n && !blinded; ++b) {
    if (b < ch.data_yerr_hi.size() && finite(ch.data_y[b] + ch.data_yerr_hi[b])) {
      ymax = std::max(ymax, ch.data_y[b] + ch.data_yerr_hi[b]);
    }
  }
  if (band) ymax = finite_max(ymax, ch.mc_band_postfit->hi);

  Axis x_main = bin_edge_axis(x_range.first, x_range.second, 6);
  Axis y_main = linear_scale_ticks(0.0, ymax / free_fraction, 5);
  y_main.label = "Events";
  Axis x_ratio = x_main;
  // The ratio pad shares the x axis: its numbers are written once, under
  // the ratio pad; and the main pad's lowest number would meet the ratio
  // pad's highest.
  x_main.tick_labels.assign(x_main.tick_labels.size(), std::string());
  if (!y_main.tick_labels.empty()) y_main.tick_labels.front().clear();
  Axis y_ratio = ratio_axis(ch, n, blinded, config.distributions.ratio_y_range);
  y_ratio.label = "Data / MC";

  const double widest =
      std::max(widest_tick_label(canvas.measurer(), y_main, ts), widest_tick_label(canvas.measurer(), y_ratio, ts));
  const double left = y_title_room(widest, config);
  const PlotRect main{left, top, width - left - 15.0, main_height};
  const PlotRect ratio{left, top + main.height + 4.0, width - left - 15.0, 0.25 * m};

  experiment_label_text(canvas, main.x, main.y, main.width, main.height, config);
  draw_axes(canvas, main, x_main, y_main, config);
  canvas.add_clip_rect(main.x, main.y, main.width, main.height);

  std::vector<double> sums(n, 0.0);
  for (std::size_t i = 0; i < ch.samples.size(); ++i) {
    const ShapeStyle fill = filled(sample_color(i));
    for (std::size_t b = 0; b < n; ++b) {
      const double v = ch.samples[i].postfit_y[b];
      if (!finite(v)) continue;
      if (auto r = bin_rect(x_main, y_main, main, ch.bin_edges[b], ch.bin_edges[b + 1], sums[b], sums[b] + v)) {
        canvas.add_rect((*r)[0], (*r)[1], (*r)[2], (*r)[3], fill);
      }
      sums[b] += v;
    }
  }

  if (band) {
    bool defined = false;
    for (std::size_t b = 0; b < n; ++b) {
      const auto r = bin_rect(x_main, y_main, main, ch.bin_edges[b], ch.bin_edges[b + 1], ch.mc_band_postfit->lo[b],
                              ch.mc_band_postfit->hi[b]);
      if (!r) continue;
      const auto [x, y, w, h] = *r;
      canvas.add_rect(x, y, w, h, filled(Color{0, 0, 0, 0.08}));
      if (defined) {
        canvas.add_hatched_rect(x, y, w, h, "mc_band_hatch");
      } else {
        canvas.add_hatch_pattern(x, y, w, h, "mc_band_hatch", rgb(100, 100, 100), 4.0);
        defined = true;
      }
    }
  }

  if (stat && ch.mc_band_postfit_stat) {
    for (std::size_t b = 0; b < n; ++b) {
      if (auto r = bin_rect(x_main, y_main, main, ch.bin_edges[b], ch.bin_edges[b + 1], ch.mc_band_postfit_stat->lo[b],
                            ch.mc_band_postfit_stat->hi[b])) {
        canvas.add_rect((*r)[0], (*r)[1], (*r)[2], (*r)[3], filled(kStatBand));
      }
    }
  }

  if (blinded) {
    canvas.add_text(main.x + main.width / 2.0, main.y + main.height / 2.0, "BLINDED",
                    text_style(2.0 * ls, TextAnchor::Middle, TextBaseline::Central, rgb(200, 200, 200), true));
  } else {
    draw_points(canvas, ch.bin_edges, ch.data_y, ch.data_yerr_lo, ch.data_yerr_hi, n, x_main, y_main, main, observed,
                1.0, 2.5);
  }
  canvas.pop_clip();

  draw_axes(canvas, ratio, x_ratio, y_ratio, config);
  canvas.add_clip_rect(ratio.x, ratio.y, ratio.width, ratio.height);
  const double one = map_y(y_ratio, ratio, 1.0);
  if (finite(one)) {
    canvas.add_line(ratio.x, one, ratio.x + ratio.width, one, stroke(rgb(150, 150, 150), 0.6, "6 3"));
  }
  if (ch.ratio_band) {
    for (std::size_t b = 0; b < n; ++b) {
      if (auto r = bin_rect(x_ratio, y_ratio, ratio, ch.bin_edges[b], ch.bin_edges[b + 1], ch.ratio_band->lo[b],
                            ch.ratio_band->hi[b])) {
        canvas.add_rect((*r)[0], (*r)[1], (*r)[2], (*r)[3], filled(Color{0, 0, 0, 0.1}));
      }
    }
  }
  if (stat && ch.ratio_band_stat) {
    for (std::size_t b = 0; b < n; ++b) {
      if (auto r = bin_rect(x_ratio, y_ratio, ratio, ch.bin_edges[b], ch.bin_edges[b + 1], ch.ratio_band_stat->lo[b],
                            ch.ratio_band_stat->hi[b])) {
        canvas.add_rect((*r)[0], (*r)[1], (*r)[2], (*r)[3], filled(kStatBand));
      }
    }
  }
  if (!blinded) {
    draw_points(canvas, ch.bin_edges, ch.ratio_y, ch.ratio_yerr_lo, ch.ratio_yerr_hi, n, x_ratio, y_ratio, ratio,
                observed, 0.8, 2.0);
  }
  canvas.pop_clip();
  if (!blinded) {
    for (std::size_t b = 0; b < n; ++b) {
      const double r = ch.ratio_y[b];
      const double cx = map_x(x_ratio, ratio, (ch.bin_edges[b] + ch.bin_edges[b + 1]) / 2.0);
      if (!finite(r) || !finite(cx) || (r >= y_ratio.min && r <= y_ratio.max)) continue;
      const bool above = r > y_ratio.max;
      add_offscale_marker(canvas, above ? Edge::Top : Edge::Bottom, cx, above ? ratio.y : ratio.y + ratio.height,
                          observed, plot_number(r, 2), 0.8 * ts);
    }
  }

  // The channel's name at the top left of the main pad, short of the legend.
  double legend_width = 0.0;
  for (const LegendEntry& e : legend) {
    legend_width =
        std::max(legend_width, canvas.measurer().text_width(FontFace::Regular, e.label, 0.85 * config.font.size).width);
  }
  legend_width = std::min(legend_width, std::max(0.5 * main.width - 32.0, 40.0));
  const double name_room = std::max(main.width - (legend_width + 32.0) - 20.0, 40.0);
  canvas.add_text(left + 5.0, top + 14.0,
                  fit_text(canvas.measurer(), FontFace::Bold, ch.channel_name, config.font.size, name_room),
                  text_style(config.font.size, TextAnchor::Start, TextBaseline::Auto, kBlack, true));
  draw_legend(canvas, main, legend, config.font.size, false);
}

}  // namespace

RenderResult<std::string> plot_distributions(const viz::DistributionsArtifact& artifact, const VizConfig& config) {
  // Every channel with bins and finite edges gets its own panel, one under
  // the other, in the artifact's order.
  std::vector<std::pair<const viz::DistributionsChannelArtifact*, std::pair<double, double>>> panels;
  for (const viz::DistributionsChannelArtifact& ch : artifact.channels) {
    if (ch.data_y.empty()) continue;
    const bool blinded = ch.data_is_blinded.value_or(false);
    const bool band = config.distributions.show_mc_band && ch.mc_band_postfit.has_value();
    if (auto e = check_lengths(ch, blinded, band, config.distributions.show_stat_band)) {
      if (artifact.channels.size() == 1) return fail(std::move(*e));
      return fail(RenderError::layout("channel " + ch.channel_name + ": " + e->payload_text()));
    }
    const auto x_range = end_range(ch.bin_edges, {0.0, 1.0});
    if (x_range) panels.emplace_back(&ch, *x_range);
  }
  if (panels.empty()) return placeholder_svg("No distribution data");
  std::vector<std::string> sample_names;
  for (const auto& ch : artifact.channels) {
    for (const auto& sample : ch.samples) sample_names.push_back(sample.name);
  }
  const SampleColors colors(std::move(sample_names), config.palette);

  auto measurer = TextMeasurer::create();
  if (!measurer) return fail(measurer.error());
  const double panel_height = config.figure.height * 1.3;
  SvgCanvas canvas(std::move(*measurer), config.figure.width, panel_height * static_cast<double>(panels.size()));
  for (std::size_t k = 0; k < panels.size() && !canvas.over_limit(); ++k) {
    draw_channel(canvas, *panels[k].first, config, colors, panels[k].second, panel_height * static_cast<double>(k),
                 panel_height);
  }
  return std::move(canvas).finish();
}

}  // namespace qx::viz_render
