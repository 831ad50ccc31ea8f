// Names of a plot configuration against what is drawn; see config_names.hpp.
#include "viz/config/config_names.hpp"

#include <algorithm>
#include <map>

#include "core/known_names.hpp"

namespace qx::viz {

namespace {

// Sorting comes first because std::unique removes only neighbouring duplicates; it also lists the
// known names in a steady order.
std::vector<std::string> sorted_unique(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

template <class V>
std::optional<std::string> first_unknown(const std::map<std::string, V>& given, std::string_view section,
                                         const core::KnownNames& known) {
  // The map iterates in key order, so with several unknown names the one reported is the first by
  // key, not the first written.
  for (const auto& [name, value] : given) {
    if (std::find(known.names.begin(), known.names.end(), name) != known.names.end()) continue;
    return core::unknown_name_among(name, known, std::string(section) + "." + name);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> unknown_config_name(const VizConfig& config, const DrawnNames& drawn) {
  const std::vector<std::string> channels = sorted_unique(drawn.channels);
  if (auto unknown = first_unknown(config.channels, "channels", core::KnownNames{channels, "channel", drawn.whose})) {
    return unknown;
  }
  // The channels are already checked by now, so an artifact without sample names still has its
  // channel names refused when wrong.
  if (!drawn.knows_samples) return std::nullopt;
  const std::vector<std::string> samples = sorted_unique(drawn.samples);
  return first_unknown(config.sample_colors, "sample_colors", core::KnownNames{samples, "sample", drawn.whose});
}

}  // namespace qx::viz
