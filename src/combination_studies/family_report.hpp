// Family report: several campaign briefs side by side, one family per brief,
// with the families of the highest fit and calibration inflation, those that
// mix POIs and those holding near-neutral calibrations.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "combination_studies/campaign_brief.hpp"

namespace qx::combination_studies {

struct MeasurementCombinationCalibrationCampaignFamilyReportEntry {
  std::string label;
  std::optional<std::string> shared_poi;
  std::vector<std::string> pois;
  std::uint64_t n_artifacts = 0;
  std::vector<std::string> artifact_labels;
  std::string highest_fit_inflation_artifact;
  double highest_fit_inflation_value = 0.0;  // -inf for a brief without entries
  std::string highest_calibration_inflation_artifact;
  double highest_calibration_inflation_value = 0.0;
  std::vector<std::string> labels_with_near_neutral_calibration;
  bool has_mixed_pois = false;
};

struct MeasurementCombinationCalibrationCampaignFamilyReportSummary {
  std::uint64_t n_families = 0;
  std::uint64_t n_total_artifacts = 0;
  std::vector<std::string> family_labels;
  std::string family_with_highest_fit_inflation;
  std::string family_with_highest_calibration_inflation;
  std::vector<std::string> families_with_mixed_pois;
  std::vector<std::string> families_with_near_neutral_calibration;
};

struct MeasurementCombinationCalibrationCampaignFamilyReport {
  std::string schema_version;
  std::string source_schema_version;
  std::string stability;
  std::optional<std::string> shared_poi;
  std::vector<std::string> pois;
  std::vector<MeasurementCombinationCalibrationCampaignFamilyReportEntry> families;
  MeasurementCombinationCalibrationCampaignFamilyReportSummary aggregate;
};

using LabelledBrief = std::pair<std::string, MeasurementCombinationCalibrationCampaignBrief>;

// Validation "calibration campaign family report requires at least one
// brief", then for the first brief of another kind "unsupported calibration
// campaign brief schema_version '{}' for '{}'" (its version, its label).
CoreResult<MeasurementCombinationCalibrationCampaignFamilyReport> build_calibration_campaign_family_report(
    const std::vector<LabelledBrief>& briefs);

// Validation "unsupported calibration campaign family report schema_version
// '{}'".
CoreResult<std::string> render_calibration_campaign_family_report_markdown(
    const MeasurementCombinationCalibrationCampaignFamilyReport& report);

// No shared POI and at least two POIs.
bool has_mixed_pois(const std::optional<std::string>& shared_poi, const std::vector<std::string>& pois);

}  // namespace qx::combination_studies
