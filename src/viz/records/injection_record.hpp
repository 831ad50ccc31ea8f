// Signal-injection linearity studies. Produced outside the program and only
// read.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace qx::viz {

struct InjectionPoint {
  double mu_injected = 0.0;
  double mu_hat_mean = 0.0;
  double mu_hat_std = 0.0;
  double mu_hat_median = 0.0;
  double pull_mean = 0.0;
  double pull_std = 0.0;
  // Unlike the double members, where null reads as NaN, the integer counts refuse null.
  std::uint32_t n_toys = 0;
  std::uint32_t n_converged = 0;
};

struct InjectionArtifact {
  std::string poi_label;
  std::vector<InjectionPoint> points;
  // This list and the two after it are stored beside points, so code that changes one must update
  // the other itself.
  std::vector<double> mu_injected_values;
  std::vector<double> mu_hat_mean_values;
  std::vector<double> mu_hat_std_values;
  double linearity_slope = 0.0;
  double linearity_intercept = 0.0;

  static core::CoreResult<InjectionArtifact> deserialize(std::string_view text);
};

}  // namespace qx::viz
