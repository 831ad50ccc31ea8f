// Template morphing. Produced outside the program and only read.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace qx::viz {

// Declared order: the bin contents come before the label.
struct MorphingTemplate {
  double parameter_value = 0.0;
  std::vector<double> bin_contents;
  std::string label;
};

struct MorphingArtifact {
  std::string parameter_label;
  std::string observable_label;
  std::vector<double> bin_edges;
  std::vector<MorphingTemplate> templates;
  std::vector<double> interpolated;
  double target_value = 0.0;
  std::string method;

  static core::CoreResult<MorphingArtifact> deserialize(std::string_view text);
};

}  // namespace qx::viz
