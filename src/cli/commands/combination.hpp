// Handlers of the measurement-combination commands: one function per command, called by the
// dispatcher with the command's record (and the bundle directory and the
// interpolation choice where the command uses them).
#pragma once

#include "cli/commands/handler.hpp"
#include "cli/grammar/combination_records.hpp"

namespace qx::cli::commands {

// Declares the entry points through which the measurement-combination commands are run. They share
// one contract: the command's record comes in by const reference and the outcome goes back as a
// HandlerResult, so failures travel as values. The calibration-campaign commands near the end form
// a chain in which the document written by one is the input of the next.
HandlerResult cmd_combine_measurements(const args::CombineMeasurements& options);
// The record names either a manifest or the separate tables; the two ways exclude each other.
HandlerResult cmd_combine_measurements_build_spec(const args::CombineMeasurementsBuildSpec& options);
HandlerResult cmd_combine_measurements_calibrate(const args::CombineMeasurementsCalibrate& options);
HandlerResult cmd_combine_measurements_calibrate_study(const args::CombineMeasurementsCalibrateStudy& options);
HandlerResult cmd_combine_measurements_scenario_study(const args::CombineMeasurementsScenarioStudy& options);
HandlerResult cmd_combine_measurements_calibration_campaign(
    const args::CombineMeasurementsCalibrationCampaign& options);
HandlerResult cmd_combine_measurements_solver_parity_scenario_study(
    const args::CombineMeasurementsSolverParityScenarioStudy& options);
HandlerResult cmd_combine_measurements_solver_parity_calibration_campaign(
    const args::CombineMeasurementsSolverParityCalibrationCampaign& options);
HandlerResult cmd_combine_measurements_solver_parity_scenario_study_from_reports(
    const args::CombineMeasurementsSolverParityScenarioStudyFromReports& options);
HandlerResult cmd_combine_measurements_solver_parity_calibration_campaign_from_reports(
    const args::CombineMeasurementsSolverParityCalibrationCampaignFromReports& options);
HandlerResult cmd_combine_measurements_solver_parity_scenario_study_summarize(
    const args::CombineMeasurementsSolverParityScenarioStudySummarize& options);
HandlerResult cmd_combine_measurements_solver_parity_calibration_campaign_summarize(
    const args::CombineMeasurementsSolverParityCalibrationCampaignSummarize& options);
// First link of the chain: one campaign report in, one digest out.
HandlerResult cmd_combine_measurements_calibration_campaign_summarize(
    const args::CombineMeasurementsCalibrationCampaignSummarize& options);
// Takes several digests, with labels to tell them apart.
HandlerResult cmd_combine_measurements_calibration_campaign_brief(
    const args::CombineMeasurementsCalibrationCampaignBrief& options);
// Takes several briefs, again with labels.
HandlerResult cmd_combine_measurements_calibration_campaign_family_report(
    const args::CombineMeasurementsCalibrationCampaignFamilyReport& options);
// Takes a single family report, so it has no labels.
HandlerResult cmd_combine_measurements_calibration_campaign_family_matrix(
    const args::CombineMeasurementsCalibrationCampaignFamilyMatrix& options);
// Takes several family matrices with their labels.
HandlerResult cmd_combine_measurements_calibration_campaign_portfolio(
    const args::CombineMeasurementsCalibrationCampaignPortfolio& options);
// Last link: it compares several stored portfolios, so each has to be produced beforehand.
HandlerResult cmd_combine_measurements_calibration_campaign_portfolio_stability(
    const args::CombineMeasurementsCalibrationCampaignPortfolioStability& options);

}  // namespace qx::cli::commands
