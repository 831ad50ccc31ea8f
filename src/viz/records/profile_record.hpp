// The profile-likelihood curve of the parameter of interest: the scan points
// and, as plain columns, the scanned values, the test statistic and twice the
// NLL difference to the unconditional fit. Built by
// build_profile_curve_artifact (viz/profile.hpp).
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json/value.hpp"

namespace qx::viz {

struct ProfileCurvePoint {
  double mu = 0.0;
  double q_mu = 0.0;
  double nll_mu = 0.0;
  bool converged = false;
  std::uint64_t n_iter = 0;
};

struct ProfileCurveArtifact {
  std::uint64_t poi_index = 0;
  double mu_hat = 0.0;
  double nll_hat = 0.0;
  std::vector<ProfileCurvePoint> points;
  std::vector<double> mu_values;
  std::vector<double> q_mu_values;
  std::vector<double> twice_delta_nll;

  core::json::Value to_value() const;
  static core::CoreResult<ProfileCurveArtifact> deserialize(std::string_view text);
};

}  // namespace qx::viz
