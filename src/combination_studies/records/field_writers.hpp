// The field writers of the measurement-combination documents. Each inserts
// one key into the JSON object under construction (replacing a value already
// there) with the record's object: every field written, doubles as numbers
// and non-finite ones as null, absent optional values as null (except the
// solver labels of the research diagnostics, whose keys are left out when
// absent). Objects keep their keys in ascending byte order, so the written
// documents list them sorted at every level. None of them can fail.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "combination/calibration.hpp"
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
#include "core/json/value.hpp"

namespace qx::combination_studies::records {

namespace comb = combination;
using Value = core::json::Value;

// The combination result under `key` ("reference", "baseline", "result",
// "fit") and its parts.
void serialize_combination_result_field(Value& parent, std::string_view key,
                                        const MeasurementCombinationResult& result);
void serialize_goodness_of_fit_field(Value& parent, const comb::GoodnessOfFit& gof);
void serialize_optimizer_diagnostics_field(Value& parent, const comb::OptimizerDiagnostics& optimizer);
void serialize_research_diagnostics_field(Value& parent, const comb::ResearchDiagnostics& diagnostics);
void serialize_bartlett_diagnostics_field(Value& parent, const comb::BartlettDiagnostics& bartlett);

// "assignments", "seeds", "summary" and `key` ("aggregate", "calibration"),
// "per_seed".
void serialize_assignments_field(Value& parent, const std::vector<ScenarioErrorOnErrorAssignment>& assignments);
void serialize_seeds_field(Value& parent, const std::vector<std::uint64_t>& seeds);
void serialize_calibration_summary_field(Value& parent, const comb::MeasurementCombinationCalibrationSummary& summary);
void serialize_calibration_study_summary_field(Value& parent, std::string_view key,
                                               const MeasurementCombinationCalibrationStudySummary& summary);
void serialize_per_seed_field(Value& parent, const std::vector<comb::MeasurementCombinationCalibrationSeedRun>& runs);

// Scenario study: "scenarios", "aggregate".
void serialize_scenario_results_field(Value& parent, const std::vector<MeasurementCombinationScenarioResult>& results);
void serialize_scenario_study_summary_field(Value& parent, const MeasurementCombinationScenarioStudySummary& summary);

// Calibration campaign: "scenarios", "aggregate".
void serialize_campaign_scenarios_field(
    Value& parent, const std::vector<MeasurementCombinationCalibrationCampaignScenario>& scenarios);
void serialize_campaign_summary_field(Value& parent, const MeasurementCombinationCalibrationCampaignSummary& summary);

// Solver parity: "baseline", the entries ("scenarios"), "aggregate".
void serialize_solver_parity_baseline_field(Value& parent, const MeasurementCombinationSolverParityBaseline& baseline);
void serialize_scenario_parity_entries_field(
    Value& parent, const std::vector<MeasurementCombinationScenarioSolverParityEntry>& entries);
void serialize_scenario_solver_parity_summary_field(Value& parent,
                                                    const MeasurementCombinationScenarioSolverParitySummary& summary);
void serialize_campaign_parity_entries_field(
    Value& parent, const std::vector<MeasurementCombinationCalibrationCampaignSolverParityEntry>& entries);
void serialize_campaign_solver_parity_summary_field(
    Value& parent, const MeasurementCombinationCalibrationCampaignSolverParitySummary& summary);

// Solver-parity digests: "scenarios", "aggregate".
void serialize_scenario_parity_digest_scenarios_field(
    Value& parent, const std::vector<MeasurementCombinationScenarioStudySolverParityDigestScenario>& rows);
void serialize_scenario_parity_digest_summary_field(
    Value& parent, const MeasurementCombinationScenarioStudySolverParityDigestSummary& summary);
void serialize_campaign_parity_digest_scenarios_field(
    Value& parent, const std::vector<MeasurementCombinationCalibrationCampaignSolverParityDigestScenario>& rows);
void serialize_campaign_parity_digest_summary_field(
    Value& parent, const MeasurementCombinationCalibrationCampaignSolverParityDigestSummary& summary);

// Campaign digest and brief.
void serialize_digest_scenarios_field(Value& parent,
                                      const std::vector<MeasurementCombinationCalibrationCampaignDigestScenario>& rows);
void serialize_digest_summary_field(Value& parent,
                                    const MeasurementCombinationCalibrationCampaignDigestSummary& summary);
void serialize_brief_entries_field(Value& parent,
                                   const std::vector<MeasurementCombinationCalibrationCampaignBriefEntry>& entries);
void serialize_brief_summary_field(Value& parent, const MeasurementCombinationCalibrationCampaignBriefSummary& summary);

// Family report, family matrix, portfolio.
void serialize_family_report_families_field(
    Value& parent, const std::vector<MeasurementCombinationCalibrationCampaignFamilyReportEntry>& families);
void serialize_family_report_summary_field(Value& parent,
                                           const MeasurementCombinationCalibrationCampaignFamilyReportSummary& summary);
void serialize_family_matrix_families_field(
    Value& parent, const std::vector<MeasurementCombinationCalibrationCampaignFamilyMatrixEntry>& families);
void serialize_family_matrix_summary_field(Value& parent,
                                           const MeasurementCombinationCalibrationCampaignFamilyMatrixSummary& summary);
void serialize_pairwise_relations_field(
    Value& parent, const std::vector<MeasurementCombinationCalibrationCampaignFamilyPairwiseRelation>& relations);
void serialize_pairwise_relations_field(
    Value& parent, const std::vector<MeasurementCombinationCalibrationCampaignPortfolioPairwiseRelation>& relations);
void serialize_portfolio_entries_field(
    Value& parent, const std::vector<MeasurementCombinationCalibrationCampaignPortfolioEntry>& entries);
void serialize_portfolio_summary_field(Value& parent,
                                       const MeasurementCombinationCalibrationCampaignPortfolioSummary& summary);

// Portfolio stability: "runs", "pairwise", "aggregate".
void serialize_portfolio_stability_runs_field(
    Value& parent, const std::vector<MeasurementCombinationCalibrationCampaignPortfolioStabilityRun>& runs);
void serialize_portfolio_stability_pairwise_field(
    Value& parent, const std::vector<MeasurementCombinationCalibrationCampaignPortfolioStabilityRelation>& relations);
void serialize_portfolio_stability_summary_field(
    Value& parent, const MeasurementCombinationCalibrationCampaignPortfolioStabilitySummary& summary);

}  // namespace qx::combination_studies::records
