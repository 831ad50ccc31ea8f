// The pulls artifact: one row per Gaussian-constrained parameter and the
// parameter of interest, sorted by name. Built by build_pulls_artifact
// (viz/pulls.hpp).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>


#include "core/error.hpp"
#include "core/json/value.hpp"
#include "viz/records/bin_parameters.hpp"
#include "viz/records/fit_regions.hpp"
#include "viz/records/meta.hpp"

namespace qx::viz {

inline constexpr const char* kPullsSchema = "trex_report_pulls_v0";

struct PullEntry {
  std::string name;
  std::string kind;                  // "poi" or "nuisance"
  std::optional<std::string> group;  // "poi" for an unconstrained parameter of interest
  std::optional<double> prefit_center;
  std::optional<double> prefit_sigma;
  std::optional<double> postfit_center;
  std::optional<double> postfit_sigma;
  double pull = 0.0;
  double constraint = 0.0;
};

struct PullsArtifact {
  std::string schema_version;
  PullsMeta meta;
  std::optional<std::string> ordering_policy;  // "name_lex"
  std::vector<PullEntry> entries;
  // The channels whose data the fit saw (written after the declared
  // fields, object form only; none: the artifact does not say).
  std::optional<FitRegions> fit_regions;
  // The model's per-bin parameters by channel (written after the declared
  // fields, object form only; none: the artifact does not say).
  std::optional<BinParameters> bin_parameters;

  core::CoreResult<core::json::Value> to_value() const;
  static core::CoreResult<PullsArtifact> deserialize(std::string_view text);
};

}  // namespace qx::viz
