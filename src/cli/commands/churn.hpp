// Handlers of the `churn` group: one function per command, called by the
// dispatcher with the command's record and the --bundle directory.
#pragma once

#include <string_view>

#include "cli/commands/handler.hpp"
#include "cli/grammar/churn_records.hpp"

namespace qx::cli::commands {

// The files the report commands write into their --out-dir.
inline constexpr std::string_view kCohortMatrixFiles[] = {"cohort_retention_matrix.json",
                                                          "cohort_retention_matrix.csv"};
inline constexpr std::string_view kCompareFiles[] = {"segment_comparison.json", "segment_summary.csv",
                                                     "pairwise_comparisons.csv"};
inline constexpr std::string_view kUpliftSurvivalFiles[] = {"survival_uplift.json", "uplift_arms.csv",
                                                            "uplift_delta_survival.csv"};
inline constexpr std::string_view kDiagnosticsFiles[] = {"diagnostics.json", "censoring_by_segment.csv",
                                                         "covariate_balance.csv"};

// The result is written before the bundle, so a failing bundle leaves the output file in place.
HandlerResult cmd_churn_generate_data(const args::ChurnGenerateData& options, const BundleDir& bundle);
HandlerResult cmd_churn_retention(const args::ChurnRetention& options, const BundleDir& bundle);
// Names are checked twice: against the first covariate row before the fit, so that 3 names for 4
// columns fail without fitting, and against the number of coefficients after it. Empty covariates
// skip the first check.
HandlerResult cmd_churn_risk_model(const args::ChurnRiskModel& options, const BundleDir& bundle);
// The cap on --n-bootstrap is tested before the input is read. Names are checked before and after
// the run, as in the risk model.
HandlerResult cmd_churn_bootstrap_hr(const args::ChurnBootstrapHr& options, const BundleDir& bundle);
HandlerResult cmd_churn_uplift(const args::ChurnUplift& options, const BundleDir& bundle);
// Customer ids are checked only when the mapping has user_id_col; a blank or repeated id then
// refuses the whole table before anything is written.
HandlerResult cmd_churn_ingest(const args::ChurnIngest& options, const BundleDir& bundle);
HandlerResult cmd_churn_cohort_matrix(const args::ChurnCohortMatrix& options, const BundleDir& bundle);
HandlerResult cmd_churn_compare(const args::ChurnCompare& options, const BundleDir& bundle);
HandlerResult cmd_churn_uplift_survival(const args::ChurnUpliftSurvival& options, const BundleDir& bundle);
HandlerResult cmd_churn_diagnostics(const args::ChurnDiagnostics& options, const BundleDir& bundle);

}  // namespace qx::cli::commands
