// Family matrix: the families of one family report ranked by their highest
// fit inflation, their highest calibration inflation and the product of the
// two (the joint severity), and every pair of families compared on the three.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "combination_studies/family_report.hpp"
#include "combination_studies/pairwise_relation.hpp"

namespace qx::combination_studies {

struct MeasurementCombinationCalibrationCampaignFamilyMatrixEntry {
  std::string label;
  double highest_fit_inflation_value = 0.0;
  double highest_calibration_inflation_value = 0.0;
  double joint_severity_score = 0.0;  // fit value times calibration value
  std::uint64_t fit_rank = 0;
  std::uint64_t calibration_rank = 0;
  std::uint64_t joint_rank = 0;
  std::uint64_t n_artifacts = 0;
  bool has_mixed_pois = false;
};

struct MeasurementCombinationCalibrationCampaignFamilyMatrixSummary {
  std::uint64_t n_families = 0;
  std::vector<std::string> fit_order;
  std::vector<std::string> calibration_order;
  std::vector<std::string> joint_order;
  std::string family_with_highest_joint_severity;  // empty when no label holds joint rank 1
  std::vector<std::string> families_with_mixed_pois;
};

struct MeasurementCombinationCalibrationCampaignFamilyMatrix {
  std::string schema_version;
  std::string source_schema_version;
  std::string stability;
  std::optional<std::string> shared_poi;
  std::vector<std::string> pois;
  std::vector<MeasurementCombinationCalibrationCampaignFamilyMatrixEntry> families;
  std::vector<MeasurementCombinationCalibrationCampaignFamilyPairwiseRelation> pairwise;
  MeasurementCombinationCalibrationCampaignFamilyMatrixSummary aggregate;
};

// Validation "unsupported calibration campaign family report schema_version
// '{}'" for a report of another kind.
CoreResult<MeasurementCombinationCalibrationCampaignFamilyMatrix> build_calibration_campaign_family_matrix(
    const MeasurementCombinationCalibrationCampaignFamilyReport& report);

// Validation "unsupported calibration campaign family matrix schema_version
// '{}'".
CoreResult<std::string> render_calibration_campaign_family_matrix_markdown(
    const MeasurementCombinationCalibrationCampaignFamilyMatrix& matrix);

}  // namespace qx::combination_studies
