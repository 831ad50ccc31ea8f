// The uncertainty breakdown: ranking impacts grouped into named uncertainty
// groups with their quadrature sums and a total. Built by
// build_uncertainty_artifact (viz/uncertainty.hpp).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>


#include "core/error.hpp"
#include "core/json/value.hpp"
#include "viz/records/meta.hpp"

namespace qx::viz {

inline constexpr const char* kUncertaintySchema = "trex_report_uncertainty_v0";

struct UncertaintyGroup {
  std::string name;
  double impact = 0.0;
  std::uint64_t n_parameters = 0;
};

struct UncertaintyBreakdownArtifact {
  std::string schema_version;
  UncertaintyMeta meta;
  std::string grouping_policy;
  std::vector<UncertaintyGroup> groups;
  double total = 0.0;

  core::CoreResult<core::json::Value> to_value() const;
  static core::CoreResult<UncertaintyBreakdownArtifact> deserialize(std::string_view text);
};

}  // namespace qx::viz
