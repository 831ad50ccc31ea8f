// Handlers of the survival and churn groups: one function per command, called by the
// dispatcher with the command's record (and the bundle directory and the
// interpolation choice where the command uses them).
#pragma once

#include "cli/commands/handler.hpp"
#include "cli/grammar/churn_records.hpp"
#include "cli/grammar/survival_records.hpp"

namespace qx::cli::commands {

HandlerResult cmd_survival_cox_ph_fit(const args::SurvivalCoxPhFit& options, const BundleDir& bundle);
HandlerResult cmd_survival_km(const args::SurvivalKm& options, const BundleDir& bundle);
HandlerResult cmd_survival_log_rank(const args::SurvivalLogRankTest& options, const BundleDir& bundle);
HandlerResult cmd_survival_interval_weibull_fit(const args::SurvivalIntervalWeibullFit& options, const BundleDir& bundle);
HandlerResult cmd_survival_interval_lognormal_fit(const args::SurvivalIntervalLognormalFit& options, const BundleDir& bundle);
HandlerResult cmd_survival_interval_exponential_fit(const args::SurvivalIntervalExponentialFit& options, const BundleDir& bundle);
HandlerResult cmd_churn_generate_data(const args::ChurnGenerateData& options, const BundleDir& bundle);
HandlerResult cmd_churn_retention(const args::ChurnRetention& options, const BundleDir& bundle);
HandlerResult cmd_churn_risk_model(const args::ChurnRiskModel& options, const BundleDir& bundle);
HandlerResult cmd_churn_bootstrap_hr(const args::ChurnBootstrapHr& options, const BundleDir& bundle);
HandlerResult cmd_churn_uplift(const args::ChurnUplift& options, const BundleDir& bundle);
HandlerResult cmd_churn_ingest(const args::ChurnIngest& options, const BundleDir& bundle);
HandlerResult cmd_churn_cohort_matrix(const args::ChurnCohortMatrix& options, const BundleDir& bundle);
HandlerResult cmd_churn_compare(const args::ChurnCompare& options, const BundleDir& bundle);
HandlerResult cmd_churn_uplift_survival(const args::ChurnUpliftSurvival& options, const BundleDir& bundle);
HandlerResult cmd_churn_diagnostics(const args::ChurnDiagnostics& options, const BundleDir& bundle);

}  // namespace qx::cli::commands
