// The names a plot configuration gives per channel (`channels`) and per
// sample (`sample_colors`), held against the channels and samples of what is
// drawn: a name that matches none of them would leave the channel it meant
// as it is (a misspelt `signal_regon: {blinded: true}` draws the signal
// region's data), so it is refused.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "viz/config/viz_config.hpp"

namespace qx::viz {

// What a plot configuration is applied to. `whose` names it in messages:
// "the model's", "the artifact's".
struct DrawnNames {
  std::vector<std::string> channels;
  std::vector<std::string> samples;
  std::string whose;
  // False for what names channels but no samples (the artifacts of
  // parameters): its `sample_colors` cannot be held against anything.
  bool knows_samples = true;
};

// The first name of `channels`, then of `sample_colors` (each in key order),
// that is not among `drawn`: "channels.signal_regon: unknown channel
// `signal_regon` (did you mean `signal_region`?); the model's channels are
// `control_region`, `signal_region`". None when every name is known.
std::optional<std::string> unknown_config_name(const VizConfig& config, const DrawnNames& drawn);

}  // namespace qx::viz
