// Local-significance scans. Produced outside the program and only read.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace qx::viz {

struct SignificanceScanPoint {
  double scan_value = 0.0;
  double p0 = 0.0;
  double z_obs = 0.0;
  double z_exp = 0.0;
  double mu_hat = 0.0;
  double q0 = 0.0;
};

// Declared order: the points come second, before the value lists.
struct SignificanceScanArtifact {
  std::string scan_label;
  std::vector<SignificanceScanPoint> points;
  std::vector<double> scan_values;
  std::vector<double> p0_values;
  std::vector<double> z_obs_values;
  std::vector<double> z_exp_values;
  std::uint64_t best_index = 0;
  double best_z_obs = 0.0;

  static core::CoreResult<SignificanceScanArtifact> deserialize(std::string_view text);
};

}  // namespace qx::viz
