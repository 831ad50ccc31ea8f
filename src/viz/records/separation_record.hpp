// Signal/background separation per channel: the two normalised shapes and
// one separation number. Built by build_separation_artifact
// (viz/separation.hpp).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <optional>

#include "core/error.hpp"
#include "core/json/value.hpp"

namespace qx::viz {

inline constexpr const char* kSeparationSchema = "tarvelin_separation_v0";

struct SeparationChannelArtifact {
  std::string channel_name;
  std::vector<double> bin_edges;  // absent reads as empty; empty is not written
  std::vector<double> signal_shape;
  std::vector<double> background_shape;
  double separation = 0.0;
  // The observable's name (a HistFactory export's axis title), written
  // beside the declared fields when known.
  std::optional<std::string> x_label;
};

struct SeparationArtifact {
  std::string schema_version;
  std::vector<SeparationChannelArtifact> channels;

  core::json::Value to_value() const;
  static core::CoreResult<SeparationArtifact> deserialize(std::string_view text);
};

}  // namespace qx::viz
