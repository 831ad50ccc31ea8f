// The sample composition: per channel each sample's summed yield and its
// share of the channel total. Built by build_pie_artifact (viz/pie.hpp).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json/value.hpp"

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

struct PieArtifact {
  std::string schema_version;
  std::vector<PieChannelArtifact> channels;

  core::json::Value to_value() const;
  static core::CoreResult<PieArtifact> deserialize(std::string_view text);
};

}  // namespace qx::viz
