// Record declaration of the churn column mapping; see churn_mapping.hpp.
#include "config/churn_mapping.hpp"

#include <cmath>

#include "core/number_text.hpp"

namespace qx::config {

namespace yaml = core::yaml;

namespace {

// The end of the observation window caps every time, so it must be a time:
// finite and above 0 (a NaN would keep every row uncensored in silence).
bool read_observation_end(yaml::Reader& r, const yaml::Node& n, ChurnMappingConfig& out) {
  if (!yaml::read_value(r, n, out.observation_end)) return false;
  if (!out.observation_end || (std::isfinite(*out.observation_end) && *out.observation_end > 0.0)) return true;
  return r.fail(n, "an observation end must be a finite time greater than 0, got " +
                       core::format_shortest(*out.observation_end));
}

// Each covariate once: a column named twice would enter the model as two
// identical covariates, whose coefficients cannot be told apart.
bool read_covariates(yaml::Reader& r, const yaml::Node& n, ChurnMappingConfig& out) {
  if (!yaml::read_value(r, n, out.covariate_cols)) return false;
  const auto& names = out.covariate_cols;
  for (std::size_t i = 0; i < names.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      if (names[j] == names[i]) return r.fail(n, "the column '" + names[i] + "' is named twice");
    }
  }
  return true;
}

}  // namespace

const yaml::Record<ChurnMappingConfig>& yaml_describe(yaml::Tag<ChurnMappingConfig>) {
  static const auto r = yaml::record<ChurnMappingConfig>("struct ChurnMappingConfig")
                            .field("time_col", &ChurnMappingConfig::time_col)
                            .field("event_col", &ChurnMappingConfig::event_col)
                            .field("group_col", &ChurnMappingConfig::group_col)
                            .field("treated_col", &ChurnMappingConfig::treated_col)
                            .custom("covariate_cols", yaml::Presence::Defaulted, &read_covariates)
                            .field("user_id_col", &ChurnMappingConfig::user_id_col)
                            .field("signup_ts_col", &ChurnMappingConfig::signup_ts_col)
                            .field("churn_ts_col", &ChurnMappingConfig::churn_ts_col)
                            .custom("observation_end", yaml::Presence::Optional, &read_observation_end)
                            .field("time_unit", &ChurnMappingConfig::time_unit, yaml::defaulted);
  return r;
}

yaml::ReadResult<ChurnMappingConfig> ChurnMappingConfig::from_yaml(std::string_view text) {
  return yaml::read_document<ChurnMappingConfig>(text);
}

}  // namespace qx::config
