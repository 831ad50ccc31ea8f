// Whole documents of the measurement-combination family in JSON.
//
// Readers take the complete text of a file: leading white space, one value
// in object form (keys matched exactly, unknown keys skipped, a repeated key
// refused before its value, the first missing required key named in declared
// order) or array form (fields in declared order), then only white space.
// Failures are CoreError::json with the reader's message and " at line L
// column C"; nothing of a failed read is returned. Readers check form only:
// schema versions and values are checked by the code that uses the record.
//
// Writers turn a document into a JSON value whose objects keep their keys in
// ascending byte order; doubles that are not finite become null. Print the
// value with core::json::json_to_string_pretty. A required double written as
// null does not read back (the readers refuse null for it).
#pragma once

#include <string_view>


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

// ---- readers

CoreResult<MeasurementCombinationSpec> measurement_combination_spec_from_json(std::string_view text);
CoreResult<MeasurementCombinationScenarioStudySpec> scenario_study_spec_from_json(std::string_view text);
CoreResult<MeasurementCombinationResult> combination_result_from_json(std::string_view text);
CoreResult<MeasurementCombinationScenarioStudyReport> scenario_study_report_from_json(std::string_view text);
CoreResult<MeasurementCombinationCalibrationCampaignReport> calibration_campaign_report_from_json(
    std::string_view text);
CoreResult<MeasurementCombinationScenarioStudySolverParityReport> scenario_study_solver_parity_report_from_json(
    std::string_view text);
CoreResult<MeasurementCombinationCalibrationCampaignSolverParityReport>
calibration_campaign_solver_parity_report_from_json(std::string_view text);
CoreResult<MeasurementCombinationCalibrationCampaignDigest> calibration_campaign_digest_from_json(
    std::string_view text);
CoreResult<MeasurementCombinationCalibrationCampaignBrief> calibration_campaign_brief_from_json(std::string_view text);
CoreResult<MeasurementCombinationCalibrationCampaignFamilyReport> calibration_campaign_family_report_from_json(
    std::string_view text);
CoreResult<MeasurementCombinationCalibrationCampaignFamilyMatrix> calibration_campaign_family_matrix_from_json(
    std::string_view text);
CoreResult<MeasurementCombinationCalibrationCampaignPortfolioReport> calibration_campaign_portfolio_from_json(
    std::string_view text);

// ---- writers

core::json::Value to_value(const MeasurementCombinationResult& result);
core::json::Value to_value(const combination::MeasurementCombinationCalibrationReport& report);
core::json::Value to_value(const combination::MeasurementCombinationCalibrationStudyReport& report);
core::json::Value to_value(const MeasurementCombinationScenarioStudyReport& report);
core::json::Value to_value(const MeasurementCombinationCalibrationCampaignReport& report);
core::json::Value to_value(const MeasurementCombinationScenarioStudySolverParityReport& report);
core::json::Value to_value(const MeasurementCombinationCalibrationCampaignSolverParityReport& report);
core::json::Value to_value(const MeasurementCombinationScenarioStudySolverParityDigest& digest);
core::json::Value to_value(const MeasurementCombinationCalibrationCampaignSolverParityDigest& digest);
core::json::Value to_value(const MeasurementCombinationCalibrationCampaignDigest& digest);
core::json::Value to_value(const MeasurementCombinationCalibrationCampaignBrief& brief);
core::json::Value to_value(const MeasurementCombinationCalibrationCampaignFamilyReport& report);
core::json::Value to_value(const MeasurementCombinationCalibrationCampaignFamilyMatrix& matrix);
core::json::Value to_value(const MeasurementCombinationCalibrationCampaignPortfolioReport& report);
core::json::Value to_value(const MeasurementCombinationCalibrationCampaignPortfolioStabilityReport& report);

}  // namespace qx::combination_studies::records
