// Handlers of the survival and churn groups: one function per command, called by the
// dispatcher with the command's record (and the bundle directory and the
// interpolation choice where the command uses them).
#pragma once

#include "cli/commands/handler.hpp"
#include "cli/grammar/churn_records.hpp"
#include "cli/grammar/survival_records.hpp"

namespace qx::cli::commands {

HandlerResult cmd_survival_cox_ph_fit(const args::SurvivalCoxPhFit& args, const BundleDir& bundle);
HandlerResult cmd_survival_km(const args::SurvivalKm& args, const BundleDir& bundle);
HandlerResult cmd_survival_log_rank(const args::SurvivalLogRankTest& args, const BundleDir& bundle);
HandlerResult cmd_survival_interval_weibull_fit(const args::SurvivalIntervalWeibullFit& args, const BundleDir& bundle);
HandlerResult cmd_survival_interval_lognormal_fit(const args::SurvivalIntervalLognormalFit& args, const BundleDir& bundle);
HandlerResult cmd_survival_interval_exponential_fit(const args::SurvivalIntervalExponentialFit& args, const BundleDir& bundle);
HandlerResult cmd_churn_generate_data(const args::ChurnGenerateData& args, const BundleDir& bundle);
HandlerResult cmd_churn_retention(const args::ChurnRetention& args, const BundleDir& bundle);
HandlerResult cmd_churn_risk_model(const args::ChurnRiskModel& args, const BundleDir& bundle);
HandlerResult cmd_churn_bootstrap_hr(const args::ChurnBootstrapHr& args, const BundleDir& bundle);
HandlerResult cmd_churn_uplift(const args::ChurnUplift& args, const BundleDir& bundle);
HandlerResult cmd_churn_ingest(const args::ChurnIngest& args, const BundleDir& bundle);
HandlerResult cmd_churn_cohort_matrix(const args::ChurnCohortMatrix& args, const BundleDir& bundle);
HandlerResult cmd_churn_compare(const args::ChurnCompare& args, const BundleDir& bundle);
HandlerResult cmd_churn_uplift_survival(const args::ChurnUpliftSurvival& args, const BundleDir& bundle);
HandlerResult cmd_churn_diagnostics(const args::ChurnDiagnostics& args, const BundleDir& bundle);

}  // namespace qx::cli::commands
