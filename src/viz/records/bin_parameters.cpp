// The per-bin parameters of each channel; see bin_parameters.hpp.
#include "viz/records/bin_parameters.hpp"

#include "core/json/value_builders.hpp"

namespace qx::viz {

core::json::Value bin_parameters_value(const BinParameters& bins) {
  core::json::Value o = core::json::Value::object();
  // A channel with no per-bin parameters still gets its key, with an empty list, which keeps it
  // distinct from a channel that is not in the map.
  for (const auto& [channel, names] : bins) o[channel] = core::json::string_array(names);
  return o;
}

std::set<std::string> bin_parameters_of_channels(const BinParameters& bins, const std::set<std::string>& channels) {
  std::set<std::string> out;
  for (const std::string& channel : channels) {
    // A channel missing from the map adds nothing and is not an error. A name listed under several
    // channels appears once, since the result is a set.
    if (const auto it = bins.find(channel); it != bins.end()) out.insert(it->second.begin(), it->second.end());
  }
  return out;
}

}  // namespace qx::viz
