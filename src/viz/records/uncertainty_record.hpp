// The uncertainty breakdown: ranking impacts grouped into named uncertainty
// groups with their quadrature sums and a total. Built by
// build_uncertainty_artifact (viz/uncertainty.hpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>


#include "core/error.hpp"
#include "core/json/value.hpp"
#include "viz/records/held_poi.hpp"
#include "viz/records/meta.hpp"

namespace qx::viz {

inline constexpr const char* kUncertaintySchema = "trex_report_uncertainty_v0";

struct UncertaintyGroup {
  std::string name;
  double impact = 0.0;
  std::uint64_t n_parameters = 0;
};

// `groups` are the ranked nuisance parameters grouped by name, each group's
// impact the quadrature sum of its members' ranking impacts. Without
// `components`, `total` is the quadrature sum over all groups. With them,
// `total` is the fit's own uncertainty of the parameter of interest and
// `components` split it by source (rows named as below), so that what the
// ranking does not see (data statistics, parameters without a constraint,
// correlations) has rows of its own; the components add up to the total in
// quadrature.
inline constexpr const char* kComponentDataStatistics = "data statistics";
// The free parameters' row is what they add to the data statistics with
// every constrained parameter held at its best fit, not their impact in the
// full fit (correlations with the constrained ones fall to the row below).
inline constexpr const char* kComponentFreeParameters = "free parameters, constrained ones fixed";
inline constexpr const char* kComponentConstrained = "constrained parameters, combined";
// When the fit has no usable covariance: sqrt(total^2 - sum of the group
// impacts squared), 0 when that is negative.
inline constexpr const char* kComponentRemainder = "remainder (statistics, free parameters, correlations)";

struct UncertaintyBreakdownArtifact {
  std::string schema_version;
  UncertaintyMeta meta;
  std::string grouping_policy;
  std::vector<UncertaintyGroup> groups;
  double total = 0.0;
  // Written after the declared fields and read from the object form only
  // (a document without it reads as none).
  std::optional<std::vector<UncertaintyGroup>> components;
  // Set when the fit held the parameter of interest: no refit moves it, so
  // every impact and the total are 0 (written after the declared fields,
  // object form only).
  std::optional<HeldPoi> poi_held;

  core::CoreResult<core::json::Value> to_value() const;
  static core::CoreResult<UncertaintyBreakdownArtifact> deserialize(std::string_view text);
};

}  // namespace qx::viz
