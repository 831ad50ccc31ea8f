// The metrics maps of the measurement-combination commands: the figures each
// command places under "metrics" of its "tarvelin_metrics_v0" document,
// filled from the command's documents, options and reports (the map and its
// writer: cli/documents/combination_metrics.hpp). Strings are copied from the
// documents named, counts are unsigned; option values enter as given (the
// solver by the name asked for), report figures as the report holds them.
#pragma once

#include <cstdint>

#include "cli/documents/combination_metrics.hpp"
#include "cli/grammar/value_lists.hpp"
#include "combination/calibration.hpp"
#include "combination/result.hpp"
#include "combination/spec.hpp"
#include "combination_studies/calibration_campaign.hpp"
#include "combination_studies/campaign_brief.hpp"
#include "combination_studies/campaign_digest.hpp"
#include "combination_studies/family_matrix.hpp"
#include "combination_studies/family_report.hpp"
#include "combination_studies/portfolio.hpp"
#include "combination_studies/portfolio_stability.hpp"
#include "combination_studies/scenario_study.hpp"
#include "combination_studies/solver_parity.hpp"
#include "combination_studies/solver_parity_digest.hpp"

namespace qx::cli::commands::combination {

namespace comb = qx::combination;
namespace studies = combination_studies;

// The options a run command reports: the level and the solver(s) asked for.
struct RunOptions {
  double ci_level = 0.0;
  CombinationSolver solver = CombinationSolver::Auto;      // the one solver, or the left-hand one
  CombinationSolver rhs_solver = CombinationSolver::Auto;  // parity commands only
  std::uint64_t n_toys = 0;
  std::uint64_t seed = 0;
  std::uint64_t n_seeds = 0;
};

documents::CombinationMetrics combine_metrics(const comb::MeasurementCombinationSpec& spec, const RunOptions& options,
                                              const comb::MeasurementCombinationResult& result);
documents::CombinationMetrics calibrate_metrics(const comb::MeasurementCombinationSpec& spec, const RunOptions& options,
                                                const comb::MeasurementCombinationCalibrationReport& report);
documents::CombinationMetrics calibrate_study_metrics(const comb::MeasurementCombinationSpec& spec,
                                                      const RunOptions& options,
                                                      const comb::MeasurementCombinationCalibrationStudyReport& report);
documents::CombinationMetrics scenario_study_metrics(const comb::MeasurementCombinationSpec& spec,
                                                     const studies::MeasurementCombinationScenarioStudySpec& scenarios,
                                                     const RunOptions& options,
                                                     const studies::MeasurementCombinationScenarioStudyReport& report);
documents::CombinationMetrics calibration_campaign_metrics(
    const comb::MeasurementCombinationSpec& spec, const studies::MeasurementCombinationScenarioStudySpec& scenarios,
    const RunOptions& options, const studies::MeasurementCombinationCalibrationCampaignReport& report);

// The run parity commands (options.solver left, options.rhs_solver right).
documents::CombinationMetrics scenario_parity_metrics(
    const comb::MeasurementCombinationSpec& spec, const studies::MeasurementCombinationScenarioStudySpec& scenarios,
    const RunOptions& options, const studies::MeasurementCombinationScenarioStudySolverParityReport& report);
documents::CombinationMetrics campaign_parity_metrics(
    const comb::MeasurementCombinationSpec& spec, const studies::MeasurementCombinationScenarioStudySpec& scenarios,
    const RunOptions& options, const studies::MeasurementCombinationCalibrationCampaignSolverParityReport& report);

// The parity commands over stored reports: no level and no q* figure; the
// campaign's toy and seed counts come from the parity report.
documents::CombinationMetrics scenario_parity_from_reports_metrics(
    const studies::MeasurementCombinationScenarioStudyReport& lhs,
    const studies::MeasurementCombinationScenarioStudyReport& rhs, CombinationSolver lhs_solver,
    CombinationSolver rhs_solver, const studies::MeasurementCombinationScenarioStudySolverParityReport& report);
documents::CombinationMetrics campaign_parity_from_reports_metrics(
    const studies::MeasurementCombinationCalibrationCampaignReport& lhs,
    const studies::MeasurementCombinationCalibrationCampaignReport& rhs, CombinationSolver lhs_solver,
    CombinationSolver rhs_solver, const studies::MeasurementCombinationCalibrationCampaignSolverParityReport& report);

// The digests of parity reports and of a campaign.
documents::CombinationMetrics scenario_parity_digest_metrics(
    const studies::MeasurementCombinationScenarioStudySolverParityReport& report,
    const studies::MeasurementCombinationScenarioStudySolverParityDigest& digest);
documents::CombinationMetrics campaign_parity_digest_metrics(
    const studies::MeasurementCombinationCalibrationCampaignSolverParityReport& report,
    const studies::MeasurementCombinationCalibrationCampaignSolverParityDigest& digest);
documents::CombinationMetrics campaign_digest_metrics(
    const studies::MeasurementCombinationCalibrationCampaignReport& report,
    const studies::MeasurementCombinationCalibrationCampaignDigest& digest);

// The documents over several stored documents; their "input_schema_version"
// is the schema the command reads, not a value read from the inputs.
documents::CombinationMetrics brief_metrics(const studies::MeasurementCombinationCalibrationCampaignBrief& brief);
documents::CombinationMetrics family_report_metrics(
    const studies::MeasurementCombinationCalibrationCampaignFamilyReport& report);
documents::CombinationMetrics family_matrix_metrics(
    const studies::MeasurementCombinationCalibrationCampaignFamilyMatrix& matrix);
documents::CombinationMetrics portfolio_metrics(
    const studies::MeasurementCombinationCalibrationCampaignPortfolioReport& report);
documents::CombinationMetrics portfolio_stability_metrics(
    const studies::MeasurementCombinationCalibrationCampaignPortfolioStabilityReport& report);

}  // namespace qx::cli::commands::combination
