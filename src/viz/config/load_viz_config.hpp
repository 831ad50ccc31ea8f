// Reading the plot configuration document (YAML, or JSON read as YAML): one
// document whose root mapping is read as VizConfig, every section as its own
// record, every key optional and taking the built-in value when absent.
//
// Failures read "<key path>: <message> at line L column C" (path left out at
// the document root, position left out at line 1 column 1); nothing partial
// is returned. A colour text that has no reading (fewer than six characters
// after the optional "#", or a non-ASCII one among them) is refused with a
// message saying that colours must be quoted: an unquoted "#" starts a YAML
// comment, so `observed: #111827` reads as an empty value.
//
// Geometry and label numbers must be finite and within what a plot can
// draw, else "invalid value: {v}, expected a finite number in {range}" at
// the key: figure.width and figure.height in (0, 10000], the font sizes in
// (0, 500], the tick lengths in [0, 1000], grid.alpha in [0, 1],
// experiment.sqrt_s_tev and experiment.lumi_fb_inv in [0, 1e9], and
// distributions.ratio_y_range two finite numbers, low below high.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/yaml/read_error.hpp"
#include "viz/config/viz_config.hpp"

namespace qx::viz {

// No text: the built-in configuration, nothing read. A text without any
// document (empty, comments only) reads as the built-in configuration too; a
// second document fails the load.
//
// A key no section has ("experiment.lumi_fbinv") is refused with the nearest
// known name: a misspelt key would otherwise change nothing without a word.
// Keys the text leaves out take their values in `base`.
core::yaml::ReadResult<VizConfig> load_viz_config(std::optional<std::string_view> text,
                                                  const VizConfig& base = VizConfig::defaults());

}  // namespace qx::viz
