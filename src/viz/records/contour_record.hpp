// Two-parameter likelihood contours. Produced outside the program and only
// read (for drawing); no writer exists.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace qx::viz {

struct ContourLine {
  std::string cl_label;
  double threshold = 0.0;
  std::vector<double> x;
  std::vector<double> y;
};

struct ContourGridPoint {
  double x = 0.0;
  double y = 0.0;
  double twice_delta_nll = 0.0;
  bool converged = false;
};

// Declared order: the three numbers come before the two value lists.
struct ContourArtifact {
  std::string x_label;
  std::string y_label;
  double x_hat = 0.0;
  double y_hat = 0.0;
  double nll_min = 0.0;
  std::vector<double> x_values;
  std::vector<double> y_values;
  std::vector<std::vector<double>> twice_delta_nll_grid;
  std::vector<ContourLine> contours;
  std::vector<ContourGridPoint> grid_points;  // absent reads as empty

  static core::CoreResult<ContourArtifact> deserialize(std::string_view text);
};

}  // namespace qx::viz
