/*
 * Turns a VizConfig into a JSON value tree, section by section, so that reading it back needs no
 * knowledge of the built-in values. Small helpers give colours, optional counts and number pairs
 * their JSON form. The sections whose content varies (sample colours, channels, output) are built
 * first, then placed in the root object together with the fixed ones. Nothing is validated here
 * and nothing can be reported as an error: the values go out as the record holds them.
 */
#include "viz/config/viz_config_json.hpp"

#include <cstdio>
#include <string>

namespace qx::viz {

namespace {

using core::json::Value;

// Opaque: a colour read from text has no other opacity.
Value hex(const Color& c) {
  // Eight bytes hold the "#", six hex digits and the terminating NUL. The zero padding keeps small
  // components two digits wide: 0x0A, 0x18, 0x27 gives "#0A1827", while unpadded digits would
  // shift the later components.
  char text[8];
  std::snprintf(text, sizeof text, "#%02X%02X%02X", c.r, c.g, c.b);
  return Value(std::string(text));
}

// Null has to be written out, since a key left out takes its base value on reading: a ranking
// without a limit would come back limited to 20 entries.
Value count_or_null(const std::optional<std::uint64_t>& n) { return n ? Value(*n) : Value(nullptr); }

// Order matters: low before high for ratio_y_range, width before height for page_size. The default
// ratio range becomes [0.5, 1.5].
Value pair(const std::pair<double, double>& p) { return Value::array({p.first, p.second}); }

}  // namespace

core::json::Value viz_config_to_value(const VizConfig& c) {
  Value colors = Value::object({{"observed", hex(c.colors.observed)},
                                {"expected", hex(c.colors.expected)},
                                {"band_1sigma", hex(c.colors.band_1sigma)},
                                {"band_2sigma", hex(c.colors.band_2sigma)},
                                {"signal", hex(c.colors.signal)},
                                {"positive_pull", hex(c.colors.positive_pull)},
                                {"negative_pull", hex(c.colors.negative_pull)}});
  // Starting from an empty object keeps the section in the document even when no sample has a
  // colour of its own.
  Value sample_colors = Value::object();
  for (const auto& [name, color] : c.sample_colors) sample_colors[name] = hex(color);
  Value output = Value::object({{"format", c.output.format}, {"dpi", c.output.dpi}});
  // Unlike the optional counts and the x label, a missing page size leaves its key out instead of
  // writing null.
  if (c.output.page_size) output["page_size"] = pair(*c.output.page_size);
  Value channels = Value::object();
  for (const auto& [name, channel] : c.channels) channels[name] = Value::object({{"blinded", channel.blinded}});
  return Value::object({
      {"theme", c.theme},
      {"figure", Value::object({{"width", c.figure.width}, {"height", c.figure.height}})},
      {"font", Value::object({{"size", c.font.size}, {"label_size", c.font.label_size}, {"tick_size", c.font.tick_size}})},
      {"axes", Value::object({{"tick_direction", c.axes.tick_direction},
                              {"show_top_ticks", c.axes.show_top_ticks},
                              {"show_right_ticks", c.axes.show_right_ticks},
                              {"tick_length", c.axes.tick_length},
                              {"minor_tick_length", c.axes.minor_tick_length}})},
      {"grid", Value::object({{"show", c.grid.show}, {"color", hex(c.grid.color)}, {"alpha", c.grid.alpha}})},
      {"experiment", Value::object({{"name", c.experiment.name},
                                    {"status", c.experiment.status},
                                    {"sqrt_s_tev", c.experiment.sqrt_s_tev},
                                    {"lumi_fb_inv", c.experiment.lumi_fb_inv}})},
      {"colors", std::move(colors)},
      {"palette", c.palette},
      {"sample_colors", std::move(sample_colors)},
      {"channels", std::move(channels)},
      {"output", std::move(output)},
      {"distributions", Value::object({{"show_mc_band", c.distributions.show_mc_band},
                                       {"show_stat_band", c.distributions.show_stat_band},
                                       {"band_hatch", c.distributions.band_hatch},
                                       {"ratio_y_range", pair(c.distributions.ratio_y_range)},
                                       {"x_label", c.distributions.x_label ? Value(*c.distributions.x_label)
                                                                           : Value(nullptr)}})},
      {"ranking", Value::object({{"top_n", count_or_null(c.ranking.top_n)}, {"poi_label", c.ranking.poi_label}})},
      {"pulls", Value::object({{"max_nps", count_or_null(c.pulls.max_nps)}})},
      {"corr", Value::object({{"order", c.corr.order}, {"cmap", c.corr.cmap}, {"top_n", count_or_null(c.corr.top_n)}})},
  });
}

}  // namespace qx::viz
