// Campaign digest: one calibration-campaign report condensed for reading.
// Scenarios are ranked by fit inflation and by calibration inflation,
// labelled, and those whose calibration is near neutral are listed. A pure
// step over a finished report: no fit runs here.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "combination_studies/calibration_campaign.hpp"

namespace qx::combination_studies {

struct MeasurementCombinationCalibrationCampaignDigestScenario {
  std::string name;
  std::uint64_t n_assignments = 0;
  std::uint64_t fit_rank_by_sigma = 0;
  std::uint64_t calibration_rank_by_sigma_ratio = 0;
  double fit_sigma_ratio_to_baseline = 0.0;
  double fit_sigma_delta_from_baseline = 0.0;
  double fit_interval_width_ratio_to_baseline = 0.0;
  double calibration_mean_sigma_star_to_sigma_ratio_center = 0.0;
  double calibration_mean_sigma_star_to_sigma_ratio_span = 0.0;
  double calibration_min_sigma_star_ge_sigma_fraction = 0.0;
  double bartlett_improves_mean_q_fraction = 0.0;
  std::vector<std::string> supported_systematics;
  std::string label;
};

struct MeasurementCombinationCalibrationCampaignDigestSummary {
  std::uint64_t n_scenarios = 0;
  std::uint64_t n_calibration_neutral_scenarios = 0;
  double max_fit_sigma_ratio_to_baseline = 0.0;
  double max_calibration_mean_sigma_star_to_sigma_ratio = 0.0;
  std::vector<std::string> near_neutral_calibration_scenarios;
};

// Fields in the order of the document's array form (aggregate before
// scenarios).
struct MeasurementCombinationCalibrationCampaignDigest {
  std::string schema_version;
  std::string source_schema_version;
  std::string poi;
  double ci_level = 0.0;
  std::string stability;
  double baseline_mu_hat = 0.0;
  double baseline_sigma = 0.0;
  std::string dominant_fit_scenario;
  std::string dominant_calibration_scenario;
  MeasurementCombinationCalibrationCampaignDigestSummary aggregate;
  std::vector<MeasurementCombinationCalibrationCampaignDigestScenario> scenarios;
};

// A scenario is near neutral when its calibration ratio centre lies within
// this distance of 1.
inline constexpr double kNearNeutralTolerance = 0.001;

// Validation "unsupported calibration campaign schema_version '{}'", then
// "calibration campaign summary requires at least one scenario".
CoreResult<MeasurementCombinationCalibrationCampaignDigest> summarize_calibration_campaign(
    const MeasurementCombinationCalibrationCampaignReport& report);

// Validation "unsupported calibration campaign summary schema_version '{}'".
CoreResult<std::string> render_calibration_campaign_digest_markdown(
    const MeasurementCombinationCalibrationCampaignDigest& digest);

}  // namespace qx::combination_studies
