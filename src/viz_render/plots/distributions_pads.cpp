// The pads of a distributions panel; see distributions_pads.hpp.
#include "viz_render/plots/distributions_pads.hpp"

#include <array>
#include <optional>
#include <vector>

#include "viz_render/plot_number.hpp"
#include "viz_render/plots/plot_support.hpp"

namespace qx::viz_render {

namespace {

// Data or ratio points: an error bar at each bin centre, then the marker.
void draw_points(SvgCanvas& canvas, const std::vector<double>& edges, const std::vector<double>& y,
                 const std::vector<double>& lo, const std::vector<double>& hi, std::size_t n, const Axis& ax,
                 const Axis& ay, const PlotRect& pad, Color color, double bar_width, double radius) {
  // Reads edges[b + 1], so edges needs n + 1 entries, while y, lo and hi need n each.
  for (std::size_t b = 0; b < n; ++b) {
    const double cx = map_x(ax, pad, (edges[b] + edges[b + 1]) / 2.0);
    const double d = y[b];
    // The errors are distances from the point, not absolute ends: a value of 10 with lo 3 and hi 4
    // gives a bar from 7 to 14.
    const double y1 = map_y(ay, pad, d - lo[b]);
    const double y2 = map_y(ay, pad, d + hi[b]);
    if (finite(cx) && finite(y1) && finite(y2)) canvas.add_line(cx, y1, cx, y2, stroke(color, bar_width));
    const double cy = map_y(ay, pad, d);
    // Tested apart from the bar, so a point whose error is not finite still gets its marker.
    if (finite(cx) && finite(cy)) canvas.add_circle(cx, cy, MarkerStyle{color, radius, false, true});
  }
}

// The rectangle of a bin between two values, or none when a corner has no
// position.
std::optional<std::array<double, 4>> bin_rect(const Axis& ax, const Axis& ay, const PlotRect& pad, double e0, double e1,
                                              double lo, double hi) {
  const double x1 = map_x(ax, pad, e0);
  const double x2 = map_x(ax, pad, e1);
  // Canvas y grows downwards, so the higher value gives the smaller coordinate and bottom - top is
  // a positive height when hi lies above lo.
  const double top = map_y(ay, pad, hi);
  const double bottom = map_y(ay, pad, lo);
  if (!(finite(x1) && finite(x2) && finite(top) && finite(bottom))) return std::nullopt;
  // In the order add_rect takes them: left, top, width, height. Callers unpack by position, so
  // this order must hold.
  return std::array<double, 4>{x1, top, x2 - x1, bottom - top};
}

// A band of one filled rectangle per bin whose corners have positions.
void draw_bin_band(SvgCanvas& canvas, const viz::DistributionsChannelArtifact& ch, std::size_t n, const Axis& ax,
                   const Axis& ay, const PlotRect& pad, const viz::BandEnvelope& band, Color fill) {
  for (std::size_t b = 0; b < n; ++b) {
    // Here lo and hi are the band's absolute edges on the y axis, unlike the error lengths that
    // draw_points takes.
    if (auto r = bin_rect(ax, ay, pad, ch.bin_edges[b], ch.bin_edges[b + 1], band.lo[b], band.hi[b])) {
      canvas.add_rect((*r)[0], (*r)[1], (*r)[2], (*r)[3], filled(fill));
    }
  }
}

// The post-fit samples stacked bin by bin, in artifact order.
void draw_stack(SvgCanvas& canvas, const viz::DistributionsChannelArtifact& ch, std::size_t n, const ChannelPads& p,
                const SampleColors& colors) {
  // The running top of the stack in each bin, carried from one sample to the next. With samples of
  // 5 and then 3 in a bin, the first rectangle spans 0 to 5 and the second 5 to 8.
  std::vector<double> sums(n, 0.0);
  for (std::size_t i = 0; i < ch.samples.size(); ++i) {
    const ShapeStyle fill = filled(colors.of(ch.samples[i].name));
    for (std::size_t b = 0; b < n; ++b) {
      const double v = ch.samples[i].postfit_y[b];
      // Skipped before it reaches the sum: one NaN added there would leave every later sample of
      // the bin without a position.
      if (!finite(v)) continue;
      if (auto r = bin_rect(p.x_main, p.y_main, p.main, ch.bin_edges[b], ch.bin_edges[b + 1], sums[b], sums[b] + v)) {
        canvas.add_rect((*r)[0], (*r)[1], (*r)[2], (*r)[3], fill);
      }
      // Added even when no rectangle was drawn, so that the samples above still start at the right
      // height.
      sums[b] += v;
    }
  }
}

// The total MC band: a light fill under a hatch, the pattern defined with
// the first bin that has a position.
void draw_mc_band(SvgCanvas& canvas, const viz::DistributionsChannelArtifact& ch, std::size_t n, const ChannelPads& p) {
  bool defined = false;
  for (std::size_t b = 0; b < n; ++b) {
    // The band is dereferenced without a test, so shows.band may be set only when the artifact
    // holds mc_band_postfit.
    const auto r = bin_rect(p.x_main, p.y_main, p.main, ch.bin_edges[b], ch.bin_edges[b + 1],
                            ch.mc_band_postfit->lo[b], ch.mc_band_postfit->hi[b]);
    if (!r) continue;
    const auto [x, y, w, h] = *r;
    canvas.add_rect(x, y, w, h, filled(Color{0, 0, 0, 0.08}));
    // Later bins refer to the pattern by its id. The flag is set only once a rectangle has been
    // drawn, so a skipped first bin passes the definition on to the next.
    if (defined) {
      canvas.add_hatched_rect(x, y, w, h, "mc_band_hatch");
    } else {
      canvas.add_hatch_pattern(x, y, w, h, "mc_band_hatch", rgb(100, 100, 100), 4.0);
      defined = true;
    }
  }
}

}  // namespace

void draw_main_pad(SvgCanvas& canvas, const viz::DistributionsChannelArtifact& ch, const ChannelShows& shows,
                   const ChannelPads& pads, const viz::VizConfig& config, const SampleColors& colors) {
  const PlotRect& main = pads.main;
  // Drawn before the clip is set, since labels outside the pad's rectangle would be cut off by it.
  draw_axes(canvas, main, pads.x_main, pads.y_main, config);
  canvas.add_clip_rect(main.x, main.y, main.width, main.height);
  // Later shapes cover earlier ones, so the order matters: the opaque stack first, the translucent
  // bands over it, the data points on top.
  draw_stack(canvas, ch, shows.n, pads, colors);
  if (shows.band) draw_mc_band(canvas, ch, shows.n, pads);
  if (shows.stat && ch.mc_band_postfit_stat) {
    draw_bin_band(canvas, ch, shows.n, pads.x_main, pads.y_main, main, *ch.mc_band_postfit_stat, kStatBand);
  }
  // Blinded data are not drawn at all, while the stack and bands still are.
  if (!shows.blinded) {
    draw_points(canvas, ch.bin_edges, ch.data_y, ch.data_yerr_lo, ch.data_yerr_hi, shows.n, pads.x_main, pads.y_main,
                main, config.colors.observed, 1.0, 2.5);
  }
  // Pairs with add_clip_rect above; left open, it would also cut whatever is drawn on the canvas
  // afterwards.
  canvas.pop_clip();
}

void draw_ratio_pad(SvgCanvas& canvas, const viz::DistributionsChannelArtifact& ch, const ChannelShows& shows,
                    const ChannelPads& pads, const viz::VizConfig& config) {
  const PlotRect& ratio = pads.ratio;
  const Axis& x_ratio = pads.x_ratio;
  const Axis& y_ratio = pads.y_ratio;
  const Color observed = config.colors.observed;
  draw_axes(canvas, ratio, x_ratio, y_ratio, config);
  if (!pads.ratio_title.empty()) {
    // The width of the widest tick label goes into the title's x position, so the title depends on
    // the final ticks of y_ratio.
    const double widest = widest_tick_label(canvas.measurer(), y_ratio, config.font.tick_size);
    canvas.add_script_text(y_title_x(ratio, y_ratio, widest, config), ratio.y + ratio.height / 2.0, pads.ratio_title,
                           TextStyle{pads.ratio_title_size, kBlack, TextAnchor::Middle, TextBaseline::Auto, false,
                                     false, -90.0});
  }
  canvas.add_clip_rect(ratio.x, ratio.y, ratio.width, ratio.height);
  const double one = map_y(y_ratio, ratio, 1.0);
  // The line is left out when 1 has no position on the axis; when 1 is merely out of range, the
  // clip hides it.
  if (finite(one)) {
    canvas.add_line(ratio.x, one, ratio.x + ratio.width, one, stroke(rgb(150, 150, 150), 0.6, "6 3"));
  }
  if (ch.ratio_band) draw_bin_band(canvas, ch, shows.n, x_ratio, y_ratio, ratio, *ch.ratio_band, Color{0, 0, 0, 0.1});
  if (shows.stat && ch.ratio_band_stat) {
    draw_bin_band(canvas, ch, shows.n, x_ratio, y_ratio, ratio, *ch.ratio_band_stat, kStatBand);
  }
  if (!shows.blinded) {
    draw_points(canvas, ch.bin_edges, ch.ratio_y, ch.ratio_yerr_lo, ch.ratio_yerr_hi, shows.n, x_ratio, y_ratio, ratio,
                observed, 0.8, 2.0);
  }
  // The clip ends before the arrows are drawn, because they sit on the pad's edge and would be
  // cut.
  canvas.pop_clip();
  // The arrows carry the ratio as text, so blinded data must stop here and not only at the points
  // above.
  if (shows.blinded) return;
  for (std::size_t b = 0; b < shows.n; ++b) {
    const double r = ch.ratio_y[b];
    const double cx = map_x(x_ratio, ratio, (ch.bin_edges[b] + ch.bin_edges[b + 1]) / 2.0);
    // Leaves only finite ratios strictly outside the axis. On an axis from 0.5 to 1.5, a ratio of
    // 1.5 counts as inside, while 2.3 gets an arrow at the top edge. A ratio that passes is above
    // or below, so one comparison picks the edge.
    if (!finite(r) || !finite(cx) || (r >= y_ratio.min && r <= y_ratio.max)) continue;
    const bool above = r > y_ratio.max;
    add_offscale_marker(canvas, above ? Edge::Top : Edge::Bottom, cx, above ? ratio.y : ratio.y + ratio.height,
                        observed, plot_number(r, 2), 0.8 * config.font.tick_size);
  }
}

}  // namespace qx::viz_render
