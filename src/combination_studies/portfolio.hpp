// Portfolio: several family matrices side by side, one entry per matrix with
// its largest fit inflation, calibration inflation and joint severity, the
// leaders on each measure and every pair of entries compared.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "combination_studies/family_matrix.hpp"

namespace qx::combination_studies {

struct MeasurementCombinationCalibrationCampaignPortfolioEntry {
  std::string label;
  std::optional<std::string> shared_poi;
  std::vector<std::string> pois;
  std::uint64_t n_families = 0;
  std::string family_leader;
  double max_fit_inflation = 0.0;  // -inf for a matrix without families
  double max_calibration_inflation = 0.0;
  double max_joint_severity = 0.0;
  std::vector<std::string> fit_order;
  std::vector<std::string> calibration_order;
  std::vector<std::string> joint_order;
  bool has_mixed_pois = false;
};

struct MeasurementCombinationCalibrationCampaignPortfolioSummary {
  std::uint64_t n_portfolios = 0;
  std::vector<std::string> portfolio_labels;
  std::string portfolio_with_highest_fit_inflation;
  std::string portfolio_with_highest_calibration_inflation;
  std::string portfolio_with_highest_joint_severity;
  std::vector<std::string> portfolios_with_mixed_pois;
};

struct MeasurementCombinationCalibrationCampaignPortfolioReport {
  std::string schema_version;
  std::string source_schema_version;
  std::string stability;
  std::optional<std::string> shared_poi;
  std::vector<std::string> pois;
  std::vector<MeasurementCombinationCalibrationCampaignPortfolioEntry> entries;
  std::vector<MeasurementCombinationCalibrationCampaignPortfolioPairwiseRelation> pairwise;
  MeasurementCombinationCalibrationCampaignPortfolioSummary aggregate;
};

using LabelledFamilyMatrix = std::pair<std::string, MeasurementCombinationCalibrationCampaignFamilyMatrix>;

// Validation "calibration campaign portfolio report requires at least one
// family matrix", then for the first matrix of another kind "unsupported
// calibration campaign family matrix schema_version '{}' for '{}'".
CoreResult<MeasurementCombinationCalibrationCampaignPortfolioReport> build_calibration_campaign_portfolio(
    const std::vector<LabelledFamilyMatrix>& matrices);

// Validation "unsupported calibration campaign portfolio schema_version '{}'".
CoreResult<std::string> render_calibration_campaign_portfolio_markdown(
    const MeasurementCombinationCalibrationCampaignPortfolioReport& report);

}  // namespace qx::combination_studies
