// The churn column mapping: which columns of a customer table hold the
// durations, the churn events, the groups, the treatment flags and the
// covariates. Read by the YAML record kit (core/yaml/record.hpp); which keys
// must be present together is checked by the command that uses it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/yaml/record.hpp"

namespace qx::config {

struct ChurnMappingConfig {
  std::optional<std::string> time_col;
  std::string event_col;
  std::optional<std::string> group_col;
  std::optional<std::string> treated_col;
  std::vector<std::string> covariate_cols;
  std::optional<std::string> user_id_col;
  std::optional<std::string> signup_ts_col;
  std::optional<std::string> churn_ts_col;
  std::optional<double> observation_end;  // finite and > 0
  std::string time_unit = "months";

  // Reads the single YAML document of `text`.
  static core::yaml::ReadResult<ChurnMappingConfig> from_yaml(std::string_view text);
};

const core::yaml::Record<ChurnMappingConfig>& yaml_describe(core::yaml::Tag<ChurnMappingConfig>);

}  // namespace qx::config
