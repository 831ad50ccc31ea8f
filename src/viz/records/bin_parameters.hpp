// Which per-bin parameters belong to which channel of the model an artifact
// of parameters (pulls, correlations, ranking, gammas) was built from,
// written under "bin_parameters": an object with every channel of the model
// as a key and, as its value, the names of the parameters that act on one
// of its bins alone (its MC-statistical and ShapeSys gammas, its
// ShapeFactor bins; a set shared by channels is listed under each). Such a
// parameter is fitted to that channel's counts, so a plot that blinds the
// channel keeps them out too. An artifact without the key does not say.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/json/value.hpp"

namespace qx::viz {

using BinParameters = std::map<std::string, std::vector<std::string>>;

core::json::Value bin_parameters_value(const BinParameters& bins);

// The names listed under the channels of `channels`.
std::set<std::string> bin_parameters_of_channels(const BinParameters& bins, const std::set<std::string>& channels);

}  // namespace qx::viz
