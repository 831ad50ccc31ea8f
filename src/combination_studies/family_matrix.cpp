// Family matrix; see family_matrix.hpp.
#include "combination_studies/family_matrix.hpp"

#include <map>

#include "combination_studies/ranking.hpp"

namespace qx::combination_studies {

// Ranks the families of one report by fit inflation, calibration inflation and the product of
// both, then compares them pair by pair. A first pass over the report fills three item lists and
// the relation members; ranks, orders and relations are computed from these, and a second pass
// writes one entry per family in report order. A report with another schema_version fails before
// its families are read.
CoreResult<MeasurementCombinationCalibrationCampaignFamilyMatrix> build_calibration_campaign_family_matrix(
    const MeasurementCombinationCalibrationCampaignFamilyReport& report) {
  if (report.schema_version != kFamilyReportSchema) {
    return core::fail(CoreError::validation("unsupported calibration campaign family report schema_version '" +
                                            report.schema_version + "'"));
  }
  // These four lists get one element per family in report order, so index i means the same family
  // in each of them and in report.families.
  std::vector<NamedValue> fit_items;
  std::vector<NamedValue> calibration_items;
  std::vector<NamedValue> joint_items;
  std::vector<RelationMember> members;
  for (const auto& f : report.families) {
    // A fit value of 1.2 and a calibration value of 1.5 give a joint severity of 1.8.
    const double joint = f.highest_fit_inflation_value * f.highest_calibration_inflation_value;
    fit_items.push_back({f.label, f.highest_fit_inflation_value});
    calibration_items.push_back({f.label, f.highest_calibration_inflation_value});
    joint_items.push_back({f.label, joint});
    members.push_back({f.label, f.highest_fit_inflation_value, f.highest_calibration_inflation_value, joint, f.pois});
  }
  const auto fit_ranks = ranks_by_name(fit_items);
  const auto calibration_ranks = ranks_by_name(calibration_items);
  const auto joint_ranks = ranks_by_name(joint_items);

  MeasurementCombinationCalibrationCampaignFamilyMatrix matrix;
  for (std::size_t i = 0; i < report.families.size(); ++i) {
    const auto& f = report.families[i];
    MeasurementCombinationCalibrationCampaignFamilyMatrixEntry e;
    e.label = f.label;
    e.highest_fit_inflation_value = f.highest_fit_inflation_value;
    e.highest_calibration_inflation_value = f.highest_calibration_inflation_value;
    // Takes the product from the first pass, so the entry shows the very number that was ranked.
    e.joint_severity_score = joint_items[i].value;
    e.fit_rank = fit_ranks[i];
    e.calibration_rank = calibration_ranks[i];
    e.joint_rank = joint_ranks[i];
    e.n_artifacts = f.n_artifacts;
    e.has_mixed_pois = f.has_mixed_pois;
    matrix.families.push_back(std::move(e));
  }
  matrix.pairwise = pairwise_relations<RelationKind::Family>(members);

  auto& agg = matrix.aggregate;
  agg.n_families = report.aggregate.n_families;
  agg.fit_order = ranking_order(fit_items);
  agg.calibration_order = ranking_order(calibration_items);
  agg.joint_order = ranking_order(joint_items);
  agg.families_with_mixed_pois = report.aggregate.families_with_mixed_pois;
  // The first label, in byte order, whose joint rank is 1: none when the
  // label at the top of the joint order is shared with a later family.
  std::map<std::string_view, std::uint64_t> joint_rank_of;
  // With labels A, B, A and joint ranks 1, 2, 3, the third store replaces A's 1 by 3; no label
  // then holds rank 1 and the leader stays empty. The keys are views, so the named strings must
  // outlive the map.
  for (std::size_t i = 0; i < joint_items.size(); ++i) joint_rank_of[joint_items[i].name] = joint_ranks[i];
  for (const auto& [label, rank] : joint_rank_of) {
    if (rank == 1) {
      agg.family_with_highest_joint_severity = std::string(label);
      break;
    }
  }

  matrix.schema_version = std::string(kFamilyMatrixSchema);
  matrix.source_schema_version = std::string(kFamilyReportSchema);
  matrix.stability = std::string(kResearchGrade);
  matrix.shared_poi = report.shared_poi;
  matrix.pois = report.pois;
  return matrix;
}

}  // namespace qx::combination_studies
