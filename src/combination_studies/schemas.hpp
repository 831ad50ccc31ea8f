// The "schema_version" texts of the study documents and the stability label
// they carry.
#pragma once

#include <string_view>

namespace qx::combination_studies {

// Written into the stability field of the scenario study report and of both solver parity reports.
inline constexpr std::string_view kResearchGrade = "research-grade";

// Marks the input document: validate_scenario_study rejects other text by exact comparison. It
// differs from the next constant, which marks the report made from that input.
inline constexpr std::string_view kScenariosSchema = "tarvelin_measurement_combination_scenarios_v0";
// run_scenario_study writes this and compare_scenario_study_reports requires it on both sides, so
// the two must change together.
inline constexpr std::string_view kScenarioStudySchema = "tarvelin_measurement_combination_scenario_study_v0";
// Required on both sides by compare_calibration_campaign_reports before it compares anything else.
inline constexpr std::string_view kCampaignSchema = "tarvelin_measurement_combination_calibration_campaign_v0";
// Written by compare_scenario_study_reports into its own output, so a parity report cannot be
// passed off as a study report there.
inline constexpr std::string_view kScenarioParitySchema =
    "tarvelin_measurement_combination_scenario_study_solver_parity_v0";
// Campaign counterpart of the previous constant, written by compare_calibration_campaign_reports.
inline constexpr std::string_view kCampaignParitySchema =
    "tarvelin_measurement_combination_calibration_campaign_solver_parity_v0";
inline constexpr std::string_view kScenarioParityDigestSchema =
    "tarvelin_measurement_combination_scenario_study_solver_parity_digest_v0";
inline constexpr std::string_view kCampaignParityDigestSchema =
    "tarvelin_measurement_combination_calibration_campaign_solver_parity_digest_v0";
inline constexpr std::string_view kCampaignDigestSchema =
    "tarvelin_measurement_combination_calibration_campaign_summary_v0";
inline constexpr std::string_view kCampaignBriefSchema =
    "tarvelin_measurement_combination_calibration_campaign_brief_v0";
inline constexpr std::string_view kFamilyReportSchema =
    "tarvelin_measurement_combination_calibration_campaign_family_report_v0";
inline constexpr std::string_view kFamilyMatrixSchema =
    "tarvelin_measurement_combination_calibration_campaign_family_matrix_v0";
inline constexpr std::string_view kPortfolioSchema =
    "tarvelin_measurement_combination_calibration_campaign_portfolio_v0";
inline constexpr std::string_view kPortfolioStabilitySchema =
    "tarvelin_measurement_combination_calibration_campaign_portfolio_stability_v0";

}  // namespace qx::combination_studies
