// Portfolio stability: several portfolio reports (runs) compared, stating
// whether their leaders and orders agree. The document holds no real number
// and is never read back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "combination_studies/portfolio.hpp"

namespace qx::combination_studies {

struct MeasurementCombinationCalibrationCampaignPortfolioStabilityRun {
  std::string label;
  std::optional<std::string> shared_poi;
  std::vector<std::string> pois;
  std::uint64_t n_portfolios = 0;
  std::string fit_leader;
  std::string calibration_leader;
  std::string joint_leader;
  std::vector<std::string> fit_order;
  std::vector<std::string> calibration_order;
  std::vector<std::string> joint_order;
  bool has_mixed_pois = false;
};

struct MeasurementCombinationCalibrationCampaignPortfolioStabilityRelation {
  std::string lhs;
  std::string rhs;
  bool same_poi_coverage = false;
  bool same_portfolio_labels = false;
  bool same_fit_leader = false;
  bool same_calibration_leader = false;
  bool same_joint_leader = false;
  bool same_fit_order = false;
  bool same_calibration_order = false;
  bool same_joint_order = false;
};

struct MeasurementCombinationCalibrationCampaignPortfolioStabilitySummary {
  std::uint64_t n_runs = 0;
  std::vector<std::string> run_labels;
  std::string reference_run;
  bool stable_fit_leader = true;
  bool stable_calibration_leader = true;
  bool stable_joint_leader = true;
  bool stable_fit_order = true;
  bool stable_calibration_order = true;
  bool stable_joint_order = true;
  std::vector<std::string> runs_with_mixed_pois;
};

struct MeasurementCombinationCalibrationCampaignPortfolioStabilityReport {
  std::string schema_version;
  std::string source_schema_version;
  std::string stability;
  std::optional<std::string> shared_poi;
  std::vector<std::string> pois;
  std::vector<MeasurementCombinationCalibrationCampaignPortfolioStabilityRun> runs;
  std::vector<MeasurementCombinationCalibrationCampaignPortfolioStabilityRelation> pairwise;
  MeasurementCombinationCalibrationCampaignPortfolioStabilitySummary aggregate;
};

using LabelledPortfolio = std::pair<std::string, MeasurementCombinationCalibrationCampaignPortfolioReport>;

// Validation "calibration campaign portfolio stability report requires at
// least one portfolio", then for the first report of another kind
// "unsupported calibration campaign portfolio schema_version '{}' for '{}'".
CoreResult<MeasurementCombinationCalibrationCampaignPortfolioStabilityReport>
build_calibration_campaign_portfolio_stability(const std::vector<LabelledPortfolio>& portfolios);

// Validation "unsupported calibration campaign portfolio stability
// schema_version '{}'".
CoreResult<std::string> render_calibration_campaign_portfolio_stability_markdown(
    const MeasurementCombinationCalibrationCampaignPortfolioStabilityReport& report);

}  // namespace qx::combination_studies
