// The pairwise comparison of the members of a family matrix or a portfolio:
// one relation per unordered pair, the earlier member as lhs, in the order
// (1st, 2nd), (1st, 3rd), ..., (2nd, 3rd), ... The two documents hold two
// record types of the same shape, which differ in the name their reading
// messages carry.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace qx::combination_studies {

enum class RelationKind : std::uint8_t { Family, Portfolio };

template <RelationKind K>
struct PairwiseRelation {
  std::string lhs;
  std::string rhs;
  double lhs_fit_minus_rhs = 0.0;
  double lhs_calibration_minus_rhs = 0.0;
  double lhs_joint_minus_rhs = 0.0;
  std::string fit_dominance;  // "lhs_higher", "rhs_higher" or "tie"
  std::string calibration_dominance;
  std::string joint_dominance;
  bool same_poi_coverage = false;
};

using MeasurementCombinationCalibrationCampaignFamilyPairwiseRelation = PairwiseRelation<RelationKind::Family>;
using MeasurementCombinationCalibrationCampaignPortfolioPairwiseRelation = PairwiseRelation<RelationKind::Portfolio>;

// One member as the relations see it.
struct RelationMember {
  std::string label;
  double fit = 0.0;
  double calibration = 0.0;
  double joint = 0.0;
  std::vector<std::string> pois;
};

// The n (n - 1) / 2 relations of the members, in the order above.
template <RelationKind K>
std::vector<PairwiseRelation<K>> pairwise_relations(std::span<const RelationMember> members);

extern template std::vector<PairwiseRelation<RelationKind::Family>> pairwise_relations(
    std::span<const RelationMember> members);
extern template std::vector<PairwiseRelation<RelationKind::Portfolio>> pairwise_relations(
    std::span<const RelationMember> members);

}  // namespace qx::combination_studies
