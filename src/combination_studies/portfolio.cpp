// Portfolio; see portfolio.hpp.
#include "combination_studies/portfolio.hpp"

#include <limits>

#include "combination_studies/ranking.hpp"

namespace qx::combination_studies {

// Sets several labelled family matrices side by side, one portfolio entry per matrix. The loop
// checks each matrix, takes the maxima over its families and fills item lists and relation members
// in step; the leaders, pairwise relations and merged POIs are then derived from what it gathered.
// The first matrix of another schema_version ends the build with an error naming its label.
CoreResult<MeasurementCombinationCalibrationCampaignPortfolioReport> build_calibration_campaign_portfolio(
    const std::vector<LabelledFamilyMatrix>& matrices) {
  // With at least one matrix each item list is non-empty, which the value() calls on the leaders
  // below rely on.
  if (matrices.empty()) {
    return core::fail(
        CoreError::validation("calibration campaign portfolio report requires at least one family matrix"));
  }
  constexpr double kNegInf = -std::numeric_limits<double>::infinity();
  MeasurementCombinationCalibrationCampaignPortfolioReport report;
  auto& agg = report.aggregate;
  std::vector<std::string> pois;
  std::vector<NamedValue> fit_items;
  std::vector<NamedValue> calibration_items;
  std::vector<NamedValue> joint_items;
  std::vector<RelationMember> members;
  for (const auto& [label, matrix] : matrices) {
    if (matrix.schema_version != kFamilyMatrixSchema) {
      return core::fail(CoreError::validation("unsupported calibration campaign family matrix schema_version '" +
                                              matrix.schema_version + "' for '" + label + "'"));
    }
    pois.insert(pois.end(), matrix.pois.begin(), matrix.pois.end());
    MeasurementCombinationCalibrationCampaignPortfolioEntry e;
    e.label = label;
    e.shared_poi = matrix.shared_poi;
    e.pois = matrix.pois;
    e.n_families = matrix.aggregate.n_families;
    // Copied as the matrix holds it, so it may be empty.
    e.family_leader = matrix.aggregate.family_with_highest_joint_severity;
    // A matrix without families keeps -inf in all three maxima.
    e.max_fit_inflation = kNegInf;
    e.max_calibration_inflation = kNegInf;
    e.max_joint_severity = kNegInf;
    // The maxima are taken separately and may come from different families. Families with fit and
    // calibration values (1.2, 1.5) and (1.4, 1.1) have joint scores 1.8 and 1.54, so the entry
    // gets 1.4, 1.5 and 1.8, not the product 2.1.
    for (const auto& f : matrix.families) {
      e.max_fit_inflation = max_skipping_nan(e.max_fit_inflation, f.highest_fit_inflation_value);
      e.max_calibration_inflation =
          max_skipping_nan(e.max_calibration_inflation, f.highest_calibration_inflation_value);
      e.max_joint_severity = max_skipping_nan(e.max_joint_severity, f.joint_severity_score);
    }
    e.fit_order = matrix.aggregate.fit_order;
    e.calibration_order = matrix.aggregate.calibration_order;
    e.joint_order = matrix.aggregate.joint_order;
    e.has_mixed_pois = has_mixed_pois(matrix.shared_poi, matrix.pois);
    agg.portfolio_labels.push_back(label);
    if (e.has_mixed_pois) agg.portfolios_with_mixed_pois.push_back(label);
    fit_items.push_back({label, e.max_fit_inflation});
    calibration_items.push_back({label, e.max_calibration_inflation});
    joint_items.push_back({label, e.max_joint_severity});
    // Copies the POIs out of the entry, so it has to come before the entry is moved into the
    // report.
    members.push_back({label, e.max_fit_inflation, e.max_calibration_inflation, e.max_joint_severity, e.pois});
    report.entries.push_back(std::move(e));
  }
  agg.n_portfolios = matrices.size();
  agg.portfolio_with_highest_fit_inflation = ranking_leader(fit_items).value();
  agg.portfolio_with_highest_calibration_inflation = ranking_leader(calibration_items).value();
  agg.portfolio_with_highest_joint_severity = ranking_leader(joint_items).value();
  report.pairwise = pairwise_relations<RelationKind::Portfolio>(members);

  report.schema_version = std::string(kPortfolioSchema);
  report.source_schema_version = std::string(kFamilyMatrixSchema);
  report.stability = std::string(kResearchGrade);
  report.pois = sorted_unique(std::move(pois));
  // Reads the merged list, so it must follow the line that fills report.pois.
  report.shared_poi = single_poi(report.pois);
  return report;
}

}  // namespace qx::combination_studies
