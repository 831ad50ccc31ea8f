// The metrics maps of the measurement-combination commands: the figures each
// command places under "metrics" of its "tarvelin_metrics_v0" document.
// Strings are copied from the documents named, counts are unsigned, reals are
// numbers or null when not finite; the written map lists its keys in
// ascending byte order. Option values enter as given (the solver by the name
// asked for), report figures as the report holds them.
#pragma once

#include <cstdint>

#include <nlohmann/json_fwd.hpp>

#include "cli/grammar/value_lists.hpp"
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
#include "inference/combination/calibration.hpp"
#include "inference/combination/result.hpp"
#include "inference/combination/spec.hpp"

namespace qx::cli::commands::combination {

namespace comb = inference::combination;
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

nlohmann::json combine_metrics(const comb::MeasurementCombinationSpec& spec, const RunOptions& options,
                               const comb::MeasurementCombinationResult& result);
nlohmann::json calibrate_metrics(const comb::MeasurementCombinationSpec& spec, const RunOptions& options,
                                 const comb::MeasurementCombinationCalibrationReport& report);
nlohmann::json calibrate_study_metrics(const comb::MeasurementCombinationSpec& spec, const RunOptions& options,
                                       const comb::MeasurementCombinationCalibrationStudyReport& report);
nlohmann::json scenario_study_metrics(const comb::MeasurementCombinationSpec& spec,
                                      const studies::MeasurementCombinationScenarioStudySpec& scenarios,
                                      const RunOptions& options,
                                      const studies::MeasurementCombinationScenarioStudyReport& report);
nlohmann::json calibration_campaign_metrics(const comb::MeasurementCombinationSpec& spec,
                                            const studies::MeasurementCombinationScenarioStudySpec& scenarios,
                                            const RunOptions& options,
                                            const studies::MeasurementCombinationCalibrationCampaignReport& report);

// The run parity commands (options.solver left, options.rhs_solver right).
nlohmann::json scenario_parity_metrics(const comb::MeasurementCombinationSpec& spec,
                                       const studies::MeasurementCombinationScenarioStudySpec& scenarios,
                                       const RunOptions& options,
                                       const studies::MeasurementCombinationScenarioStudySolverParityReport& report);
nlohmann::json campaign_parity_metrics(
    const comb::MeasurementCombinationSpec& spec, const studies::MeasurementCombinationScenarioStudySpec& scenarios,
    const RunOptions& options, const studies::MeasurementCombinationCalibrationCampaignSolverParityReport& report);

// The parity commands over stored reports: no level and no q* figure; the
// campaign's toy and seed counts come from the parity report.
nlohmann::json scenario_parity_from_reports_metrics(
    const studies::MeasurementCombinationScenarioStudyReport& lhs,
    const studies::MeasurementCombinationScenarioStudyReport& rhs, CombinationSolver lhs_solver,
    CombinationSolver rhs_solver, const studies::MeasurementCombinationScenarioStudySolverParityReport& report);
nlohmann::json campaign_parity_from_reports_metrics(
    const studies::MeasurementCombinationCalibrationCampaignReport& lhs,
    const studies::MeasurementCombinationCalibrationCampaignReport& rhs, CombinationSolver lhs_solver,
    CombinationSolver rhs_solver, const studies::MeasurementCombinationCalibrationCampaignSolverParityReport& report);

// The digests of parity reports and of a campaign.
nlohmann::json scenario_parity_digest_metrics(
    const studies::MeasurementCombinationScenarioStudySolverParityReport& report,
    const studies::MeasurementCombinationScenarioStudySolverParityDigest& digest);
nlohmann::json campaign_parity_digest_metrics(
    const studies::MeasurementCombinationCalibrationCampaignSolverParityReport& report,
    const studies::MeasurementCombinationCalibrationCampaignSolverParityDigest& digest);
nlohmann::json campaign_digest_metrics(const studies::MeasurementCombinationCalibrationCampaignReport& report,
                                       const studies::MeasurementCombinationCalibrationCampaignDigest& digest);

// The documents over several stored documents; their "input_schema_version"
// is the schema the command reads, not a value read from the inputs.
nlohmann::json brief_metrics(const studies::MeasurementCombinationCalibrationCampaignBrief& brief);
nlohmann::json family_report_metrics(const studies::MeasurementCombinationCalibrationCampaignFamilyReport& report);
nlohmann::json family_matrix_metrics(const studies::MeasurementCombinationCalibrationCampaignFamilyMatrix& matrix);
nlohmann::json portfolio_metrics(const studies::MeasurementCombinationCalibrationCampaignPortfolioReport& report);
nlohmann::json portfolio_stability_metrics(
    const studies::MeasurementCombinationCalibrationCampaignPortfolioStabilityReport& report);

}  // namespace qx::cli::commands::combination
