// The two pads of one channel's panel in the distributions plot, as
// distributions.cpp lays them out: the main pad (stacked post-fit samples,
// the MC band, the stat-only band, and the data points or a blinding
// notice) and the ratio pad under it (the reference line at 1, the ratio
// bands, the ratio points, and arrows at the edge for points beyond it).
// Internal to the plot.
#pragma once

#include <cstddef>
#include <string>

#include "viz/config/viz_config.hpp"
#include "viz/records/distributions_record.hpp"
#include "viz_render/canvas.hpp"
#include "viz_render/layout/axes.hpp"
#include "viz_render/sample_colors.hpp"

namespace qx::viz_render {

// The stat-only band of both pads: darker than the total band beneath it.
inline constexpr Color kStatBand{0, 0, 0, 0.18};

// What a channel's panel draws: its n bins, whether its data are blinded,
// and whether the MC band and the stat-only bands are shown.
struct ChannelShows {
  std::size_t n = 0;
  bool blinded = false;
  bool band = false;
  bool stat = false;
  // What the stack shows, written under the channel's name: "Pre-fit",
  // "Post-fit", or "Post-fit, <POI> held at <value>" when the fit held the
  // parameter of interest.
  std::string stack;
};

// The pads' rectangles and the axes they are drawn on.
struct ChannelPads {
  PlotRect main;
  PlotRect ratio;
  Axis x_main;
  Axis y_main;
  Axis x_ratio;
  Axis y_ratio;
  std::string ratio_title;  // the ratio pad's y title, drawn at ratio_title_size
  double ratio_title_size = 0.0;
};

// The main pad: its axes, then within its clip the stacked samples (in
// `colors`), the bands and the data points (none for blinded data).
void draw_main_pad(SvgCanvas& canvas, const viz::DistributionsChannelArtifact& ch, const ChannelShows& shows,
                   const ChannelPads& pads, const viz::VizConfig& config, const SampleColors& colors);

// The ratio pad: its axes, then within its clip the line at 1, the bands and
// the ratio points; then the arrows of the points beyond the pad.
void draw_ratio_pad(SvgCanvas& canvas, const viz::DistributionsChannelArtifact& ch, const ChannelShows& shows,
                    const ChannelPads& pads, const viz::VizConfig& config);

}  // namespace qx::viz_render
