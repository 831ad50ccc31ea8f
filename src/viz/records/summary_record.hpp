// The fit summary: the parameter-of-interest result of several fits side by
// side. Built by build_summary_artifact (viz/summary.hpp).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json/value.hpp"
#include "viz/records/meta.hpp"

namespace qx::viz {

inline constexpr const char* kSummarySchema = "tarvelin_summary_v0";

struct SummaryEntry {
  std::string label;
  double mu_hat = 0.0;
  double sigma = 0.0;
  double nll = 0.0;
  bool converged = false;
};

struct SummaryArtifact {
  std::string schema_version;
  SummaryMeta meta;
  std::vector<SummaryEntry> entries;

  core::CoreResult<core::json::Value> to_value() const;
  static core::CoreResult<SummaryArtifact> deserialize(std::string_view text);
};

}  // namespace qx::viz
