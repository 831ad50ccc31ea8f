// The sample composition: per channel each sample's summed yield and its
// share of the channel total. Built by build_pie_artifact (viz/pie.hpp).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json/value.hpp"
#include "viz/records/fit_regions.hpp"

namespace qx::viz {

inline constexpr const char* kPieSchema = "tarvelin_pie_v0";

struct PieSlice {
  std::string sample_name;
  double yield_sum = 0.0;
  double fraction = 0.0;
};

// Note the declared order: the total comes before the slices.
struct PieChannelArtifact {
  std::string channel_name;
  double total_yield = 0.0;
  std::vector<PieSlice> slices;
};

// The yields a pie shows, written beside the declared fields.
inline constexpr const char* kPiePrefit = "pre-fit";
inline constexpr const char* kPiePostfit = "post-fit";

struct PieArtifact {
  std::string schema_version;
  std::vector<PieChannelArtifact> channels;
  // "post-fit" (at a fit's best-fit values) or "pre-fit" (at the initial
  // ones); none in an artifact that does not record which.
  std::optional<std::string> yields;
  // The channels whose data the fit behind post-fit yields saw, written
  // beside the declared fields (none: the artifact does not say).
  std::optional<FitRegions> fit_regions;

  core::json::Value to_value() const;
  static core::CoreResult<PieArtifact> deserialize(std::string_view text);
};

}  // namespace qx::viz
