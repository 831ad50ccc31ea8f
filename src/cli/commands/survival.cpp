// Handlers of the survival and churn groups.
//
// A handler that is not built yet fails with "Not implemented: <command>".
#include "cli/commands/survival.hpp"

namespace qx::cli::commands {

HandlerResult cmd_survival_cox_ph_fit(const args::SurvivalCoxPhFit& options, const BundleDir& bundle) {
  return not_built("survival cox-ph-fit");
}

HandlerResult cmd_survival_km(const args::SurvivalKm& options, const BundleDir& bundle) {
  return not_built("survival km");
}

HandlerResult cmd_survival_log_rank(const args::SurvivalLogRankTest& options, const BundleDir& bundle) {
  return not_built("survival log-rank-test");
}

HandlerResult cmd_survival_interval_weibull_fit(const args::SurvivalIntervalWeibullFit& options, const BundleDir& bundle) {
  return not_built("survival interval-weibull-fit");
}

HandlerResult cmd_survival_interval_lognormal_fit(const args::SurvivalIntervalLognormalFit& options, const BundleDir& bundle) {
  return not_built("survival interval-lognormal-fit");
}

HandlerResult cmd_survival_interval_exponential_fit(const args::SurvivalIntervalExponentialFit& options, const BundleDir& bundle) {
  return not_built("survival interval-exponential-fit");
}

HandlerResult cmd_churn_generate_data(const args::ChurnGenerateData& options, const BundleDir& bundle) {
  return not_built("churn generate-data");
}

HandlerResult cmd_churn_retention(const args::ChurnRetention& options, const BundleDir& bundle) {
  return not_built("churn retention");
}

HandlerResult cmd_churn_risk_model(const args::ChurnRiskModel& options, const BundleDir& bundle) {
  return not_built("churn risk-model");
}

HandlerResult cmd_churn_bootstrap_hr(const args::ChurnBootstrapHr& options, const BundleDir& bundle) {
  return not_built("churn bootstrap-hr");
}

HandlerResult cmd_churn_uplift(const args::ChurnUplift& options, const BundleDir& bundle) {
  return not_built("churn uplift");
}

HandlerResult cmd_churn_ingest(const args::ChurnIngest& options, const BundleDir& bundle) {
  return not_built("churn ingest");
}

HandlerResult cmd_churn_cohort_matrix(const args::ChurnCohortMatrix& options, const BundleDir& bundle) {
  return not_built("churn cohort-matrix");
}

HandlerResult cmd_churn_compare(const args::ChurnCompare& options, const BundleDir& bundle) {
  return not_built("churn compare");
}

HandlerResult cmd_churn_uplift_survival(const args::ChurnUpliftSurvival& options, const BundleDir& bundle) {
  return not_built("churn uplift-survival");
}

HandlerResult cmd_churn_diagnostics(const args::ChurnDiagnostics& options, const BundleDir& bundle) {
  return not_built("churn diagnostics");
}

}  // namespace qx::cli::commands
