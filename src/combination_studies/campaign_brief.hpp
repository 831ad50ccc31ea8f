// Campaign brief: several campaign digests side by side, one labelled entry
// per digest, with the digests of the highest fit and calibration inflation.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "combination_studies/campaign_digest.hpp"

namespace qx::combination_studies {

struct MeasurementCombinationCalibrationCampaignBriefEntry {
  std::string label;
  std::string poi;
  std::string dominant_fit_scenario;
  std::string dominant_calibration_scenario;
  double max_fit_sigma_ratio_to_baseline = 0.0;
  double max_calibration_mean_sigma_star_to_sigma_ratio = 0.0;
  std::uint64_t n_near_neutral_calibration_scenarios = 0;
  std::vector<std::string> near_neutral_calibration_scenarios;
};

struct MeasurementCombinationCalibrationCampaignBriefSummary {
  std::uint64_t n_artifacts = 0;
  std::vector<std::string> labels;
  std::string highest_fit_inflation_label;
  std::string highest_calibration_inflation_label;
  std::vector<std::string> labels_with_near_neutral_calibration;
};

struct MeasurementCombinationCalibrationCampaignBrief {
  std::string schema_version;
  std::string source_schema_version;
  std::string stability;
  std::optional<std::string> shared_poi;  // the one POI when all digests share it
  std::vector<std::string> pois;          // distinct, ascending byte order
  std::vector<MeasurementCombinationCalibrationCampaignBriefEntry> entries;
  MeasurementCombinationCalibrationCampaignBriefSummary aggregate;
};

using LabelledDigest = std::pair<std::string, MeasurementCombinationCalibrationCampaignDigest>;

// Validation "calibration campaign brief requires at least one digest", then
// for the first digest of another kind "unsupported calibration campaign
// summary schema_version '{}' for '{}'" (its version, its label).
CoreResult<MeasurementCombinationCalibrationCampaignBrief> build_calibration_campaign_brief(
    const std::vector<LabelledDigest>& digests);

// Validation "unsupported calibration campaign brief schema_version '{}'".
CoreResult<std::string> render_calibration_campaign_brief_markdown(
    const MeasurementCombinationCalibrationCampaignBrief& brief);

// The POI of a set of documents: its only member when it holds exactly one.
std::optional<std::string> single_poi(const std::vector<std::string>& sorted_pois);

}  // namespace qx::combination_studies
