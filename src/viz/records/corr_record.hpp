// The correlation artifact: all parameter names in model order, their
// correlation matrix and optionally the covariance. Built by
// build_corr_artifact (viz/corr.hpp).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>


#include "core/error.hpp"
#include "core/json/value.hpp"
#include "viz/records/meta.hpp"

namespace qx::viz {

inline constexpr const char* kCorrSchema = "trex_report_corr_v0";

struct CorrArtifact {
  std::string schema_version;
  CorrMeta meta;
  std::vector<std::string> parameter_names;
  std::vector<std::vector<double>> corr;                       // n rows of n
  std::optional<std::vector<std::vector<double>>> covariance;  // n rows of n, when asked for

  core::CoreResult<core::json::Value> to_value() const;
  // The same document as pretty JSON text, the matrices written straight to
  // text; with `deterministic`, as the deterministic normalisation of the
  // value would write it (it touches only the meta block here).
  core::CoreResult<std::string> to_json_text(bool deterministic) const;
  static core::CoreResult<CorrArtifact> deserialize(std::string_view text);
};

}  // namespace qx::viz
