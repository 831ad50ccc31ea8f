// Handlers of the measurement-combination commands.
//
// A handler that is not built yet fails with "Not implemented: <command>".
#include "cli/commands/combination.hpp"

namespace qx::cli::commands {

// Answers measurement-combination commands with a uniform failure. The handlers share one shape:
// the options record is accepted but not read, and not_built receives the command's name. That
// name is the function's name without cmd_ and with hyphens for underscores, written out by hand
// in every handler, so a renamed command needs both changed. No file is opened and no state is
// shared, so the order of calls does not matter.
HandlerResult cmd_combine_measurements(const args::CombineMeasurements& options) {
  return not_built("combine-measurements");
}

HandlerResult cmd_combine_measurements_build_spec(const args::CombineMeasurementsBuildSpec& options) {
  return not_built("combine-measurements-build-spec");
}

// The record goes unread, so the failure is the same whatever options were given.
HandlerResult cmd_combine_measurements_calibrate(const args::CombineMeasurementsCalibrate& options) {
  return not_built("combine-measurements-calibrate");
}

HandlerResult cmd_combine_measurements_calibrate_study(const args::CombineMeasurementsCalibrateStudy& options) {
  return not_built("combine-measurements-calibrate-study");
}

// The compiler does not check the literal against the function, so a copied handler that keeps the
// old name would report the wrong command.
HandlerResult cmd_combine_measurements_scenario_study(const args::CombineMeasurementsScenarioStudy& options) {
  return not_built("combine-measurements-scenario-study");
}

HandlerResult cmd_combine_measurements_calibration_campaign(const args::CombineMeasurementsCalibrationCampaign& options) {
  return not_built("combine-measurements-calibration-campaign");
}

// The solver-parity commands have names of their own and are not a mode of the plain studies, so
// the full name is passed to tell the two apart in the message.
HandlerResult cmd_combine_measurements_solver_parity_scenario_study(const args::CombineMeasurementsSolverParityScenarioStudy& options) {
  return not_built("combine-measurements-solver-parity-scenario-study");
}

HandlerResult cmd_combine_measurements_solver_parity_calibration_campaign(const args::CombineMeasurementsSolverParityCalibrationCampaign& options) {
  return not_built("combine-measurements-solver-parity-calibration-campaign");
}

// Differs from the handler without the from-reports ending in its record type as well as in its
// name, so the dispatcher must pair each with its own record.
HandlerResult cmd_combine_measurements_solver_parity_scenario_study_from_reports(const args::CombineMeasurementsSolverParityScenarioStudyFromReports& options) {
  return not_built("combine-measurements-solver-parity-scenario-study-from-reports");
}

HandlerResult cmd_combine_measurements_solver_parity_calibration_campaign_from_reports(const args::CombineMeasurementsSolverParityCalibrationCampaignFromReports& options) {
  return not_built("combine-measurements-solver-parity-calibration-campaign-from-reports");
}

// The summarize ending belongs to the command's name; no report is read here.
HandlerResult cmd_combine_measurements_solver_parity_scenario_study_summarize(const args::CombineMeasurementsSolverParityScenarioStudySummarize& options) {
  return not_built("combine-measurements-solver-parity-scenario-study-summarize");
}

HandlerResult cmd_combine_measurements_solver_parity_calibration_campaign_summarize(const args::CombineMeasurementsSolverParityCalibrationCampaignSummarize& options) {
  return not_built("combine-measurements-solver-parity-calibration-campaign-summarize");
}

HandlerResult cmd_combine_measurements_calibration_campaign_summarize(const args::CombineMeasurementsCalibrationCampaignSummarize& options) {
  return not_built("combine-measurements-calibration-campaign-summarize");
}

HandlerResult cmd_combine_measurements_calibration_campaign_brief(const args::CombineMeasurementsCalibrationCampaignBrief& options) {
  return not_built("combine-measurements-calibration-campaign-brief");
}

HandlerResult cmd_combine_measurements_calibration_campaign_family_report(const args::CombineMeasurementsCalibrationCampaignFamilyReport& options) {
  return not_built("combine-measurements-calibration-campaign-family-report");
}

HandlerResult cmd_combine_measurements_calibration_campaign_family_matrix(const args::CombineMeasurementsCalibrationCampaignFamilyMatrix& options) {
  return not_built("combine-measurements-calibration-campaign-family-matrix");
}

HandlerResult cmd_combine_measurements_calibration_campaign_portfolio(const args::CombineMeasurementsCalibrationCampaignPortfolio& options) {
  return not_built("combine-measurements-calibration-campaign-portfolio");
}

HandlerResult cmd_combine_measurements_calibration_campaign_portfolio_stability(const args::CombineMeasurementsCalibrationCampaignPortfolioStability& options) {
  return not_built("combine-measurements-calibration-campaign-portfolio-stability");
}

}  // namespace qx::cli::commands
