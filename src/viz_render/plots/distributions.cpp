// The fitted distributions of every channel of a distributions artifact, one
// panel per channel, under each other (on a page: in a grid that fills the
// page): the stacked samples (labelled post-fit, or pre-fit when no fit
// moved them, naming the POI's value where the fit held it) with the MC band and the data points (or a blinding notice) in
// the main pad (its range from the content, clear of the name, the legend
// and the notice written over it), and the data-over-prediction ratio with its band and a
// reference line at 1 in the ratio pad below. The x axis
// ends at the outer bin edges. The ratio pad's range is the configured one,
// widened to hold every ratio point with its error bar where that stays
// readable; a point still outside it is marked at the pad's edge with an
// arrow and its value. With distributions.show_stat_band, the stat-only
// band is drawn over the total one in both pads. On a page of several
// panels one legend serves them all (in an empty cell of the grid, else in
// a strip at the page's foot).
#include <algorithm>

#include "core/number_text.hpp"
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

// The legend's name of the hatched band, by where its widths came from
// (the artifact's postfit_band_source): a band of prefit constraint widths
// or of uncorrelated uncertainties says so.
std::string band_label(const std::optional<std::string>& source) {
  if (source == viz::kBandFromPrefitWidths) return "Unc. (prefit widths)";
  if (source == viz::kBandFromUncertainties) return "Total unc. (no corr.)";
  return "Total unc.";
}

// The legend of a channel: its samples in their colours, the data (not in
// a blinded channel, which draws none), the hatched band where it is drawn
// (named `band`) and the stat-only band where it is drawn.
std::vector<LegendEntry> channel_legend(const viz::DistributionsChannelArtifact& ch, const ChannelShows& shows,
                                        const VizConfig& config, const SampleColors& colors, const std::string& band) {
  std::vector<LegendEntry> legend;
  for (const auto& sample : ch.samples) legend.push_back({sample.name, swatch::Fill{colors.of(sample.name)}});
  if (!shows.blinded) legend.push_back({"Data", swatch::Marker{config.colors.observed}});
  if (shows.band) legend.push_back({band, swatch::Hatch{rgb(100, 100, 100)}});
  if (shows.stat && ch.mc_band_postfit_stat) legend.push_back({"Stat. unc.", swatch::Fill{kStatBand}});
  return legend;
}

// The tallest thing the main pad shows in bin b: the data with the upper
// error, the post-fit total, the stacked samples and the MC band, at least 0.
double bin_top_value(const viz::DistributionsChannelArtifact& ch, const ChannelShows& shows, std::size_t b) {
  double top = 0.0;
  const auto raise = [&](double v) {
    if (finite(v)) top = std::max(top, v);
  };
  if (!shows.blinded) {
    raise(ch.data_y[b]);
    if (b < ch.data_yerr_hi.size()) raise(ch.data_y[b] + ch.data_yerr_hi[b]);
  }
  if (b < ch.total_postfit_y.size()) raise(ch.total_postfit_y[b]);
  double stacked = 0.0;
  for (const auto& sample : ch.samples) {
    if (finite(sample.postfit_y[b])) stacked += sample.postfit_y[b];
  }
  raise(stacked);
  if (shows.band) raise(ch.mc_band_postfit->hi[b]);
  return top;
}

// Where a channel's panel lies on the canvas.
struct PanelBox {
  double x = 0.0;
  double y = 0.0;
  double width = 0.0;
  double height = 0.0;
};

// A block written over the top of the main pad (the channel's name, the
// legend, the blinding notice), in canvas units.
struct TopBlock {
  double left = 0.0;
  double right = 0.0;
  double bottom = 0.0;
};

// What the top of the main pad holds: the channel's name and whether the
// stack is pre-fit or post-fit at the left, the legend (laid out to fit half
// the pad) at the right, and for blinded data the notice under them.
struct PadHeader {
  std::string name;
  double name_size = 0.0;
  LegendLayout legend;
  double legend_x = 0.0;
  double blinded_size = 0.0;
  double blinded_baseline = 0.0;
  std::vector<TopBlock> blocks;
};

// Whether the stack shows post-fit yields: some sample's post-fit value
// differs from its pre-fit one (without a fit the two are the same).
bool shows_postfit(const viz::DistributionsChannelArtifact& ch) {
  for (const auto& sample : ch.samples) {
    if (sample.postfit_y != sample.prefit_y) return true;
  }
  return false;
}

constexpr const char* kBlindedNotice = "BLINDED";

PadHeader pad_header(const TextMeasurer& measurer, const viz::DistributionsChannelArtifact& ch,
                     const ChannelShows& shows, const std::vector<LegendEntry>& legend, const VizConfig& config,
                     const PlotRect& main) {
  const double fs = config.font.size;
  PadHeader h;
  h.legend = fit_legend(measurer, legend, fs, std::max(0.55 * main.width - 10.0, 40.0), 0.5 * main.height);
  h.legend_x = main.x + main.width - h.legend.width - 5.0;
  if (!legend.empty()) h.blocks.push_back({h.legend_x, main.x + main.width, main.y + 5.0 + h.legend.height});
  const double name_room = std::max((legend.empty() ? main.x + main.width : h.legend_x) - main.x - 15.0, 40.0);
  h.name_size = fs;
  h.name = fit_text(measurer, FontFace::Bold, ch.channel_name, fs, name_room);
  const double name_width = std::max(measurer.text_width(FontFace::Bold, h.name, fs).width,
                                     measurer.text_width(FontFace::Regular, shows.stack, 0.9 * fs).width);
  h.blocks.push_back({main.x, main.x + 5.0 + name_width, main.y + 16.0 + fs + 0.2 * 0.9 * fs});
  if (shows.blinded) {
    // Above the stack, under the name and the legend: as large as the
    // label size allows in 60% of the pad's width.
    double size = 2.0 * config.font.label_size;
    const double width = measurer.text_width(FontFace::Bold, kBlindedNotice, size).width;
    if (width > 0.6 * main.width) size *= 0.6 * main.width / width;
    const TextMetrics m = measurer.text_width(FontFace::Bold, kBlindedNotice, size);
    double top = main.y + 5.0;
    for (const TopBlock& b : h.blocks) top = std::max(top, b.bottom + 4.0);
    h.blinded_size = size;
    h.blinded_baseline = top + m.cap_height;
    const double centre = main.x + main.width / 2.0;
    h.blocks.push_back({centre - m.width / 2.0, centre + m.width / 2.0, h.blinded_baseline + 0.2 * size});
  }
  return h;
}

// The top of the main pad's y range: every bin's content stays under the
// blocks written over its columns (3 below them) and 5% under the top,
// while a bin is held to at least a fifth of the pad's height.
double main_pad_top(const viz::DistributionsChannelArtifact& ch, const ChannelShows& shows, const Axis& x,
                    const PlotRect& main, const std::vector<TopBlock>& blocks) {
  double top = 0.0;
  for (std::size_t b = 0; b < shows.n; ++b) {
    const double v = bin_top_value(ch, shows, b);
    const double x1 = map_x(x, main, ch.bin_edges[b]);
    const double x2 = map_x(x, main, ch.bin_edges[b + 1]);
    double taken = 0.05 * main.height;
    for (const TopBlock& block : blocks) {
      if (finite(x1) && finite(x2) && std::max(x1, x2) > block.left && std::min(x1, x2) < block.right) {
        taken = std::max(taken, block.bottom - main.y + 3.0);
      }
    }
    top = std::max(top, v / std::max(1.0 - taken / main.height, 0.2));
  }
  return top > 0.0 ? top : 1.0;
}

// The ratio pad's y title: "Data / MC" at the label size, else smaller or
// closer set, in the length `room` it may take (centred on the pad) without
// reaching the main pad's title.
void ratio_title(const TextMeasurer& measurer, const VizConfig& config, double room, std::string& text,
                 double& size) {
  const double ls = config.font.label_size;
  for (const char* candidate : {"Data / MC", "Data/MC"}) {
    for (double scale : {1.0, 0.9, 0.8, 0.7}) {
      if (measurer.text_width(FontFace::Regular, candidate, scale * ls).width <= room) {
        text = candidate;
        size = scale * ls;
        return;
      }
    }
  }
  size = 0.7 * ls;
  text = fit_text(measurer, FontFace::Regular, "Data/MC", size, std::max(room, 8.0));
}

// The pads of a panel: the main pad over three quarters of the room the
// label and the x axis leave, the ratio pad under it; the main pad's y
// range from the content and what is written over it.
ChannelPads channel_pads(SvgCanvas& canvas, const viz::DistributionsChannelArtifact& ch, const ChannelShows& shows,
                         const VizConfig& config, const std::vector<LegendEntry>& legend,
                         std::pair<double, double> x_range, const PanelBox& box, PadHeader& header) {
  const double ts = config.font.tick_size;
  const double ls = config.font.label_size;
  const double top = box.y + label_top_margin(config);
  const double m = box.height - label_top_margin(config) - (ts + ls + 20.0);
  const double main_height = 0.75 * m - 4.0;

  ChannelPads p;
  p.x_main = bin_edge_axis(x_range.first, x_range.second, 6);
  p.x_ratio = p.x_main;
  p.y_ratio = ratio_axis(ch, shows.n, shows.blinded, config.distributions.ratio_y_range);
  p.x_ratio.label = config.distributions.x_label ? *config.distributions.x_label
                    : ch.x_label                 ? *ch.x_label
                                                 : std::string("Bin");
  // The y range and the pad's left edge (room for the widest y number)
  // depend on each other: the first pass places the pad by the content
  // alone, the second by the range that leaves the header clear.
  double ymax = 0.0;
  for (std::size_t b = 0; b < shows.n; ++b) ymax = std::max(ymax, bin_top_value(ch, shows, b));
  ymax = ymax > 0.0 ? 1.3 * ymax : 1.0;
  for (int pass = 0; pass < 2; ++pass) {
    p.y_main = linear_scale_ticks(0.0, ymax, 5);
    const double widest = std::max(widest_tick_label(canvas.measurer(), p.y_main, ts),
                                   widest_tick_label(canvas.measurer(), p.y_ratio, ts));
    const double left = box.x + y_title_room(widest, config);
    const double right = box.x + box.width - 15.0;
    p.main = PlotRect{left, top, right - left, main_height};
    header = pad_header(canvas.measurer(), ch, shows, legend, config, p.main);
    ymax = main_pad_top(ch, shows, p.x_main, p.main, header.blocks);
  }
  p.y_main = linear_scale_ticks(0.0, ymax, 5);
  p.y_main.label = "Events";
  p.ratio = PlotRect{p.main.x, top + p.main.height + 4.0, p.main.width, 0.25 * m};
  // The ratio title may reach past its pad: up to 2 short of the main
  // pad's title, down into the room beside the x axis numbers.
  const double events = canvas.measurer().text_width(FontFace::Regular, p.y_main.label, ls).width;
  const double up = std::max(0.0, 0.5 * (p.main.height - events) + 4.0 - 2.0);
  const double down = ts + 10.0;
  ratio_title(canvas.measurer(), config, p.ratio.height + 2.0 * std::min(up, down), p.ratio_title,
              p.ratio_title_size);
  // The ratio pad shares the x axis: its numbers are written once, under
  // the ratio pad; and the main pad's lowest number would meet the ratio
  // pad's highest.
  p.x_main.tick_labels.assign(p.x_main.tick_labels.size(), std::string());
  if (!p.y_main.tick_labels.empty()) p.y_main.tick_labels.front().clear();
  return p;
}

// The channel's name at the top left of the main pad and under it whether
// the stack is pre-fit or post-fit; the legend in its top right corner; the
// blinding notice under them.
void draw_header(SvgCanvas& canvas, const PadHeader& header, const ChannelShows& shows,
                 const std::vector<LegendEntry>& legend, const PlotRect& main, const VizConfig& config) {
  const double fs = config.font.size;
  canvas.add_text(main.x + 5.0, main.y + 14.0, header.name,
                  text_style(fs, TextAnchor::Start, TextBaseline::Auto, kBlack, true));
  canvas.add_text(main.x + 5.0, main.y + 16.0 + fs, shows.stack,
                  text_style(0.9 * fs, TextAnchor::Start, TextBaseline::Auto));
  if (header.blinded_size > 0.0) {
    canvas.add_text(main.x + main.width / 2.0, header.blinded_baseline, kBlindedNotice,
                    text_style(header.blinded_size, TextAnchor::Middle, TextBaseline::Auto, rgb(120, 120, 120), true));
  }
  draw_legend_at(canvas, header.legend, legend, header.legend_x, main.y + 5.0, false);
}

ChannelShows channel_shows(const viz::DistributionsChannelArtifact& ch, const VizConfig& config,
                           const std::optional<viz::HeldPoi>& held = std::nullopt) {
  std::string stack = "Pre-fit";
  if (shows_postfit(ch) || held) {
    stack = "Post-fit";
    if (held) stack += ", " + held->name + " held at " + core::format_shortest(held->value);
  }
  return ChannelShows{ch.data_y.size(), channel_blinded(config, ch.channel_name, ch.data_is_blinded),
                      config.distributions.show_mc_band && ch.mc_band_postfit.has_value(),
                      config.distributions.show_stat_band, std::move(stack)};
}

// One channel's panel: a complete plot (label, main pad, ratio pad, legend)
// in `box` on the canvas; with `shared` without a legend of its own (the
// page has one for every panel).
// `colors` holds every sample of the artifact: a sample keeps its colour in
// every channel and in the other plots of the model.

void draw_channel(SvgCanvas& canvas, const viz::DistributionsChannelArtifact& ch, const VizConfig& config,
                  const SampleColors& colors, std::pair<double, double> x_range, const PanelBox& box, bool shared,
                  const std::optional<viz::HeldPoi>& held, const std::string& band) {
  const ChannelShows shows = channel_shows(ch, config, held);
  const std::vector<LegendEntry> legend =
      shared ? std::vector<LegendEntry>{} : channel_legend(ch, shows, config, colors, band);
  PadHeader header;
  const ChannelPads pads = channel_pads(canvas, ch, shows, config, legend, x_range, box, header);
  experiment_label_text(canvas, pads.main.x, pads.main.y, pads.main.width, pads.main.height, config);
  draw_main_pad(canvas, ch, shows, pads, config, colors);
  draw_ratio_pad(canvas, ch, shows, pads, config);
  draw_header(canvas, header, shows, legend, pads.main, config);
}

// The panels' layout: one column of figure-sized panels (1.3 times as tall
// as the figure), or, for a page (output.page_size), the page inside its
// 36 pt margins (less a strip at its foot) divided into the grid whose
// panels come closest to that shape, so the panels fill the page at the
// configured text sizes.
struct PanelGrid {
  std::size_t columns = 1;
  double width = 0.0;
  double height = 0.0;
};

PanelGrid panel_grid(std::size_t panels, const VizConfig& config, double strip) {
  const double w = config.figure.width;
  const double h = config.figure.height * 1.3;
  if (!config.output.page_size) return PanelGrid{1, w, h};
  const double page_w = config.output.page_size->first - 72.0;
  const double page_h = config.output.page_size->second - 72.0 - strip;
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

// The legend of every panel of a page at once: the samples of all channels
// in their colours (first appearance), the data unless every channel is
// blinded, and the bands where any channel shows them.
std::vector<LegendEntry> page_legend(const std::vector<const viz::DistributionsChannelArtifact*>& channels,
                                     const VizConfig& config, const SampleColors& colors, const std::string& band) {
  std::vector<LegendEntry> legend;
  std::vector<std::string_view> seen;
  bool data = false;
  bool total = false;
  bool stat = false;
  for (const auto* ch : channels) {
    const ChannelShows shows = channel_shows(*ch, config);
    for (const auto& sample : ch->samples) {
      if (std::find(seen.begin(), seen.end(), sample.name) != seen.end()) continue;
      seen.push_back(sample.name);
      legend.push_back({sample.name, swatch::Fill{colors.of(sample.name)}});
    }
    data = data || !shows.blinded;
    total = total || shows.band;
    stat = stat || (shows.stat && ch->mc_band_postfit_stat);
  }
  if (data) legend.push_back({"Data", swatch::Marker{config.colors.observed}});
  if (total) legend.push_back({band, swatch::Hatch{rgb(100, 100, 100)}});
  if (stat) legend.push_back({"Stat. unc.", swatch::Fill{kStatBand}});
  return legend;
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
  const SampleColors colors(std::move(sample_names), config.palette, config.sample_colors);
  const std::string band = band_label(artifact.postfit_band_source);

  auto measurer = TextMeasurer::create();
  if (!measurer) return fail(measurer.error());
  // A page of several panels has one legend for all of them (a sample has
  // one colour throughout): in the grid's first empty cell, or in a strip
  // across the foot of the page; the panels then keep their room for the
  // data.
  const bool shared = config.output.page_size && panels.size() > 1;
  std::vector<LegendEntry> legend;
  if (shared) {
    std::vector<const viz::DistributionsChannelArtifact*> channels;
    for (const auto& p : panels) channels.push_back(p.first);
    legend = page_legend(channels, config, colors, band);
  }
  const double fs = config.font.size;
  PanelGrid grid = panel_grid(panels.size(), config, 0.0);
  std::size_t rows = (panels.size() + grid.columns - 1) / grid.columns;
  LegendLayout layout;
  double legend_x = 0.0;
  double legend_y = 0.0;
  if (shared && !legend.empty()) {
    if (rows * grid.columns > panels.size()) {
      // The first empty cell, the legend centred in it.
      const std::size_t k = panels.size();
      const double cx = grid.width * static_cast<double>(k % grid.columns);
      const double cy = grid.height * static_cast<double>(k / grid.columns);
      layout = fit_legend(*measurer, legend, fs, grid.width - 30.0, grid.height - 30.0);
      legend_x = cx + 0.5 * (grid.width - layout.width);
      legend_y = cy + 0.5 * (grid.height - layout.height);
    } else {
      const double page_w = config.output.page_size->first - 72.0;
      layout = fit_legend(*measurer, legend, fs, page_w - 30.0, 2.0 * (fs + 4.0) + 12.0, legend.size());
      grid = panel_grid(panels.size(), config, layout.height + 8.0);
      rows = (panels.size() + grid.columns - 1) / grid.columns;
      legend_x = 0.5 * (grid.width * static_cast<double>(grid.columns) - layout.width);
      legend_y = grid.height * static_cast<double>(rows) + 4.0;
    }
  }
  const bool strip = shared && !legend.empty() && rows * grid.columns == panels.size();
  SvgCanvas canvas(std::move(*measurer), grid.width * static_cast<double>(grid.columns),
                   grid.height * static_cast<double>(rows) + (strip ? layout.height + 8.0 : 0.0));
  for (std::size_t k = 0; k < panels.size() && !canvas.over_limit(); ++k) {
    const PanelBox box{grid.width * static_cast<double>(k % grid.columns),
                       grid.height * static_cast<double>(k / grid.columns), grid.width, grid.height};
    draw_channel(canvas, *panels[k].first, config, colors, panels[k].second, box, shared, artifact.poi_held, band);
  }
  if (shared && !legend.empty()) draw_legend_at(canvas, layout, legend, legend_x, legend_y, true);
  return std::move(canvas).finish();
}

}  // namespace qx::viz_render
