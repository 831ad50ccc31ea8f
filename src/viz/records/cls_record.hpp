// The CLs curve: observed and expected CLs over a scan of the parameter of
// interest with the observed and expected upper limits at alpha. Band index
// k of `nsigma_order`, of every point's `expected`, of `cls_exp` and of
// `exp_limits` names the same band. Built by build_cls_curve_artifact
// (viz/cls.hpp).
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json/value.hpp"

namespace qx::viz {

inline constexpr std::array<std::int32_t, 5> kNsigmaOrder{2, 1, 0, -1, -2};

struct ClsCurvePoint {
  double mu = 0.0;
  double cls = 0.0;
  std::array<double, 5> expected{};
};

struct ClsCurveArtifact {
  double alpha = 0.0;
  std::array<std::int32_t, 5> nsigma_order{};
  std::vector<ClsCurvePoint> points;
  std::vector<double> mu_values;
  std::vector<double> cls_obs;
  std::array<std::vector<double>, 5> cls_exp;
  double obs_limit = 0.0;
  std::array<double, 5> exp_limits{};

  core::json::Value to_value() const;
  static core::CoreResult<ClsCurveArtifact> deserialize(std::string_view text);
};

}  // namespace qx::viz
