// The result documents of the `churn` commands that write one JSON document
// and nothing else: the synthetic and the ingested data sets, the retention
// curves, the Cox risk model, its bootstrap intervals and the AIPW uplift. Each is pretty
// JSON text with its keys in ascending byte order, non-finite and absent
// numbers as null and no line feed at the end.
#pragma once

#include <string>

#include "config/churn_mapping.hpp"
#include "survival/churn/bootstrap_hr.hpp"
#include "survival/churn/churn_data.hpp"
#include "survival/churn/retention.hpp"
#include "survival/churn/risk_model.hpp"
#include "survival/churn/uplift.hpp"

namespace qx::cli::documents {

// The generated data set: the settings it was drawn with ("config"), the
// default covariate names, the analysis columns and one record per customer.
std::string churn_data_set_json(const survival::churn::SyntheticChurnConfig& config,
                                const survival::churn::SyntheticChurnData& data);

// The data set `churn ingest` built from a table: its analysis columns, the
// counts, and the mapping it was read with ("mapping", with `source`, the
// table's path as text).
std::string churn_dataset_json(const survival::churn::ChurnDataset& dataset, const config::ChurnMappingConfig& mapping,
                               const std::string& source);

// Kaplan-Meier curves per group (without the step counts) and overall (with
// them), and the log-rank test of the groups.
std::string retention_json(const survival::churn::RetentionAnalysis& analysis);

// One coefficient object per covariate name of the fit, then the level and
// the fit's figures.
std::string risk_model_json(const survival::churn::ChurnRiskModelResult& fit, double conf_level);

// One interval object per covariate name, with its diagnostics, then the
// level and the resampling counts; "acceleration_method" names the source
// of the BCa acceleration ("jackknife" or "one_step_jackknife", null without
// BCa).
std::string bootstrap_hr_json(const survival::churn::BootstrapHrResult& result, double conf_level);

// The name of a bootstrap interval method ("bca", "percentile").
const char* ci_method_name(survival::churn::BootstrapCiMethod method);

// The average treatment effect at `horizon` with its interval, the arm
// sizes, the customers censored before the horizon and how the outcomes
// heed them ("outcome_method"), and what the propensity trimming kept
// ("overlap", as in the survival uplift).
std::string churn_uplift_json(const survival::churn::ChurnUplift& uplift, double horizon);

}  // namespace qx::cli::documents
