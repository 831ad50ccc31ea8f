// Which channels the fit behind an artifact's post-fit numbers saw, written
// under "fit_regions": the list of their names, or null when the fit saw
// every channel. An artifact without the key does not say (it was written
// before the key was, or by hand).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/json/reader.hpp"
#include "core/json/value.hpp"

namespace qx::viz {

struct FitRegions {
  std::optional<std::vector<std::string>> channels;  // none: every channel

  // Whether the fit saw the data of `channel`.
  bool saw(const std::string& channel) const;
  bool operator==(const FitRegions&) const = default;
};

// null or the list of names.
core::json::Value fit_regions_value(const FitRegions& regions);

// Reads null or a non-empty list of distinct, non-empty names (a fit sees
// at least one channel, each once) at the reader's position.
bool read_fit_regions(core::json::Reader& r, std::optional<FitRegions>& out);

}  // namespace qx::viz
