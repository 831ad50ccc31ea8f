// The fitted distributions of every channel of a distributions artifact, one
// panel per channel, under each other (on a page: in a grid that fills the
// page): the stacked samples (labelled post-fit, or pre-fit when no fit
// moved them) with the MC band and the data points (or a blinding notice) in
// the main pad, and the data-over-prediction ratio with its band and a
// reference line at 1 in the ratio pad below. The x axis
// ends at the outer bin edges. The ratio pad's range is the configured one,
// widened to hold every ratio point with its error bar where that stays
// readable; a point still outside it is marked at the pad's edge with an
// arrow and its value. With distributions.show_stat_band, the stat-only
// band is drawn over the total one in both pads.
#include <algorithm>

#include "viz_render/experiment_label.hpp"
#include "viz_render/layout/legend.hpp"
#include "viz_render/plots/distributions_pads.hpp"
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

// The legend of a channel: its samples in their colours, the data, and the
// uncertainty bands when the stat-only band is shown.
std::vector<LegendEntry> channel_legend(const viz::DistributionsChannelArtifact& ch, const ChannelShows& shows,
                                        const VizConfig& config, const SampleColors& colors) {
  std::vector<LegendEntry> legend;
  for (const auto& sample : ch.samples) legend.push_back({sample.name, swatch::Fill{colors.of(sample.name)}});
  legend.push_back({"Data", swatch::Marker{config.colors.observed}});
  if (shows.stat && ch.mc_band_postfit_stat) {
    if (shows.band) legend.push_back({"Total unc.", swatch::Hatch{rgb(100, 100, 100)}});
    legend.push_back({"Stat. unc.", swatch::Fill{kStatBand}});
  }
  return legend;
}

// The tallest thing the main pad shows: the data with their upper errors,
// the post-fit total and the MC band, at least 0.
double main_pad_top_value(const viz::DistributionsChannelArtifact& ch, const ChannelShows& shows) {
  double ymax = finite_max(finite_max(0.0, ch.data_y), ch.total_postfit_y);
  for (std::size_t b = 0; b < shows.n && !shows.blinded; ++b) {
    if (b < ch.data_yerr_hi.size() && finite(ch.data_y[b] + ch.data_yerr_hi[b])) {
      ymax = std::max(ymax, ch.data_y[b] + ch.data_yerr_hi[b]);
    }
  }
  if (shows.band) ymax = finite_max(ymax, ch.mc_band_postfit->hi);
  return ymax;
}

// Where a channel's panel lies on the canvas.
struct PanelBox {
  double x = 0.0;
  double y = 0.0;
  double width = 0.0;
  double height = 0.0;
};

// The pads of a panel: the main pad over three quarters of the room the
// label and the x axis leave, the ratio pad under it; the main pad's y
// range leaves the legend (of `legend_rows` entries) room above the tallest
// bin.
ChannelPads channel_pads(SvgCanvas& canvas, const viz::DistributionsChannelArtifact& ch, const ChannelShows& shows,
                         const VizConfig& config, std::size_t legend_rows, std::pair<double, double> x_range,
                         const PanelBox& box) {
  const double ls = config.font.label_size;
  const double ts = config.font.tick_size;
  const double top = box.y + label_top_margin(config);
  const double m = box.height - label_top_margin(config) - (ts + ls + 20.0);
  const double legend_height = static_cast<double>(legend_rows) * (config.font.size + 4.0) + 17.0;
  const double main_height = 0.75 * m - 4.0;
  const double free_fraction = std::clamp(1.0 - legend_height / main_height - 0.05, 0.3, 1.0 / 1.3);

  ChannelPads p;
  p.x_main = bin_edge_axis(x_range.first, x_range.second, 6);
  p.y_main = linear_scale_ticks(0.0, main_pad_top_value(ch, shows) / free_fraction, 5);
  p.y_main.label = "Events";
  p.x_ratio = p.x_main;
  // The ratio pad shares the x axis: its numbers are written once, under
  // the ratio pad; and the main pad's lowest number would meet the ratio
  // pad's highest.
  p.x_main.tick_labels.assign(p.x_main.tick_labels.size(), std::string());
  if (!p.y_main.tick_labels.empty()) p.y_main.tick_labels.front().clear();
  p.y_ratio = ratio_axis(ch, shows.n, shows.blinded, config.distributions.ratio_y_range);
  p.y_ratio.label = "Data / MC";
  p.x_ratio.label = config.distributions.x_label ? *config.distributions.x_label
                    : ch.x_label                 ? *ch.x_label
                                                 : std::string("Bin");

  const double widest = std::max(widest_tick_label(canvas.measurer(), p.y_main, ts),
                                 widest_tick_label(canvas.measurer(), p.y_ratio, ts));
  const double left = box.x + y_title_room(widest, config);
  const double right = box.x + box.width - 15.0;
  p.main = PlotRect{left, top, right - left, main_height};
  p.ratio = PlotRect{left, top + p.main.height + 4.0, right - left, 0.25 * m};
  return p;
}

// Whether the stack shows post-fit yields: some sample's post-fit value
// differs from its pre-fit one (without a fit the two are the same).
bool shows_postfit(const viz::DistributionsChannelArtifact& ch) {
  for (const auto& sample : ch.samples) {
    if (sample.postfit_y != sample.prefit_y) return true;
  }
  return false;
}

// The channel's name at the top left of the main pad, short of the legend,
// and under it whether the stack is pre-fit or post-fit; then the legend in
// its top right corner.
void draw_name_and_legend(SvgCanvas& canvas, const viz::DistributionsChannelArtifact& ch, const PlotRect& main,
                          const std::vector<LegendEntry>& legend, const VizConfig& config) {
  double legend_width = 0.0;
  for (const LegendEntry& e : legend) {
    legend_width =
        std::max(legend_width, canvas.measurer().text_width(FontFace::Regular, e.label, 0.85 * config.font.size).width);
  }
  legend_width = std::min(legend_width, std::max(0.5 * main.width - 32.0, 40.0));
  const double name_room = std::max(main.width - (legend_width + 32.0) - 20.0, 40.0);
  canvas.add_text(main.x + 5.0, main.y + 14.0,
                  fit_text(canvas.measurer(), FontFace::Bold, ch.channel_name, config.font.size, name_room),
                  text_style(config.font.size, TextAnchor::Start, TextBaseline::Auto, kBlack, true));
  canvas.add_text(main.x + 5.0, main.y + 16.0 + config.font.size, shows_postfit(ch) ? "Post-fit" : "Pre-fit",
                  text_style(0.9 * config.font.size, TextAnchor::Start, TextBaseline::Auto));
  draw_legend(canvas, main, legend, config.font.size, false);
}

// One channel's panel: a complete plot (label, main pad, ratio pad, legend)
// in `box` on the canvas.
// `colors` holds every sample of the artifact: a sample keeps its colour in
// every channel and in the other plots of the model.
void draw_channel(SvgCanvas& canvas, const viz::DistributionsChannelArtifact& ch, const VizConfig& config,
                  const SampleColors& colors, std::pair<double, double> x_range, const PanelBox& box) {
  const ChannelShows shows{ch.data_y.size(), channel_blinded(config, ch.channel_name, ch.data_is_blinded),
                           config.distributions.show_mc_band && ch.mc_band_postfit.has_value(),
                           config.distributions.show_stat_band};
  const std::vector<LegendEntry> legend = channel_legend(ch, shows, config, colors);
  const ChannelPads pads = channel_pads(canvas, ch, shows, config, legend.size(), x_range, box);
  experiment_label_text(canvas, pads.main.x, pads.main.y, pads.main.width, pads.main.height, config);
  draw_main_pad(canvas, ch, shows, pads, config, colors);
  draw_ratio_pad(canvas, ch, shows, pads, config);
  draw_name_and_legend(canvas, ch, pads.main, legend, config);
}

// The panels' layout: one column of figure-sized panels (1.3 times as tall
// as the figure), or, for a page (output.page_size), the page inside its
// 36 pt margins divided into the grid whose panels come closest to that
// shape, so the panels fill the page at the configured text sizes.
struct PanelGrid {
  std::size_t columns = 1;
  double width = 0.0;
  double height = 0.0;
};

PanelGrid panel_grid(std::size_t panels, const VizConfig& config) {
  const double w = config.figure.width;
  const double h = config.figure.height * 1.3;
  if (!config.output.page_size) return PanelGrid{1, w, h};
  const double page_w = config.output.page_size->first - 72.0;
  const double page_h = config.output.page_size->second - 72.0;
  PanelGrid best;
  double best_scale = -1.0;
  for (std::size_t columns = 1; columns <= panels; ++columns) {
    const std::size_t rows = (panels + columns - 1) / columns;
    const double cell_w = page_w / static_cast<double>(columns);
    const double cell_h = page_h / static_cast<double>(rows);
    // The scale a figure-sized panel would be drawn at in the cell.
    const double scale = std::min(cell_w / w, cell_h / h);
    if (scale > best_scale) {
      best_scale = scale;
      best = PanelGrid{columns, cell_w, cell_h};
    }
  }
  return best;
}

}  // namespace

RenderResult<std::string> plot_distributions(const viz::DistributionsArtifact& artifact, const VizConfig& config) {
  // Every channel with bins and finite edges gets its own panel, one under
  // the other, in the artifact's order.
  std::vector<std::pair<const viz::DistributionsChannelArtifact*, std::pair<double, double>>> panels;
  for (const viz::DistributionsChannelArtifact& ch : artifact.channels) {
    if (ch.data_y.empty()) continue;
    const bool blinded = channel_blinded(config, ch.channel_name, ch.data_is_blinded);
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
  const PanelGrid grid = panel_grid(panels.size(), config);
  SvgCanvas canvas(std::move(*measurer), grid.width * static_cast<double>(grid.columns),
                   grid.height * static_cast<double>((panels.size() + grid.columns - 1) / grid.columns));
  for (std::size_t k = 0; k < panels.size() && !canvas.over_limit(); ++k) {
    const PanelBox box{grid.width * static_cast<double>(k % grid.columns),
                       grid.height * static_cast<double>(k / grid.columns), grid.width, grid.height};
    draw_channel(canvas, *panels[k].first, config, colors, panels[k].second, box);
  }
  return std::move(canvas).finish();
}

}  // namespace qx::viz_render
