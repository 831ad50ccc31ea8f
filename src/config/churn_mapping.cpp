// Record declaration of the churn column mapping; see churn_mapping.hpp.
#include "config/churn_mapping.hpp"

namespace qx::config {

namespace yaml = core::yaml;

const yaml::Record<ChurnMappingConfig>& yaml_describe(yaml::Tag<ChurnMappingConfig>) {
  static const auto r = yaml::record<ChurnMappingConfig>("struct ChurnMappingConfig")
                            .field("time_col", &ChurnMappingConfig::time_col)
                            .field("event_col", &ChurnMappingConfig::event_col)
                            .field("group_col", &ChurnMappingConfig::group_col)
                            .field("treated_col", &ChurnMappingConfig::treated_col)
                            .field("covariate_cols", &ChurnMappingConfig::covariate_cols, yaml::defaulted)
                            .field("user_id_col", &ChurnMappingConfig::user_id_col)
                            .field("signup_ts_col", &ChurnMappingConfig::signup_ts_col)
                            .field("churn_ts_col", &ChurnMappingConfig::churn_ts_col)
                            .field("observation_end", &ChurnMappingConfig::observation_end)
                            .field("time_unit", &ChurnMappingConfig::time_unit, yaml::defaulted);
  return r;
}

yaml::ReadResult<ChurnMappingConfig> ChurnMappingConfig::from_yaml(std::string_view text) {
  return yaml::read_document<ChurnMappingConfig>(text);
}

}  // namespace qx::config
