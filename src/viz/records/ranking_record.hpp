// The nuisance-parameter ranking as five parallel columns: element i of
// every list belongs to the same parameter.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>


#include "core/error.hpp"
#include "core/json/value.hpp"
#include "viz/records/bin_parameters.hpp"
#include "viz/records/fit_regions.hpp"

namespace qx::inference {
struct RankingEntry;
}

namespace qx::viz {

struct RankingArtifact {
  std::vector<std::string> names;
  std::vector<double> delta_mu_up;
  std::vector<double> delta_mu_down;
  std::vector<double> pull;
  std::vector<double> constraint;
  // The channels whose data the fit and its refits saw (written after the
  // columns, object form only; none: the artifact does not say).
  std::optional<FitRegions> fit_regions;
  // The model's per-bin parameters by channel (written after the columns,
  // object form only; none: the artifact does not say).
  std::optional<BinParameters> bin_parameters;

  // The columns of the entries in the order given; nothing is sorted,
  // filtered or validated, and values are copied bit for bit.
  static RankingArtifact from_entries(std::vector<inference::RankingEntry> entries);

  core::json::Value to_value() const;
  static core::CoreResult<RankingArtifact> deserialize(std::string_view text);
};

}  // namespace qx::viz
