// Pairwise relations; see pairwise_relation.hpp.
#include "combination_studies/pairwise_relation.hpp"

#include "combination_studies/ranking.hpp"

namespace qx::combination_studies {

// Compares every member with each later one and records differences, dominance and POI coverage
// per pair. The input order alone decides which member is lhs, and a positive difference means
// that lhs has the larger value.
template <RelationKind K>
std::vector<PairwiseRelation<K>> pairwise_relations(std::span<const RelationMember> members) {
  std::vector<PairwiseRelation<K>> out;
  // Four members give 4 * 3 / 2 = 6 relations, exactly as many as the loops push.
  if (members.size() >= 2) out.reserve(members.size() * (members.size() - 1) / 2);
  for (std::size_t i = 0; i < members.size(); ++i) {
    for (std::size_t j = i + 1; j < members.size(); ++j) {
      const RelationMember& a = members[i];
      const RelationMember& b = members[j];
      PairwiseRelation<K> r;
      r.lhs = a.label;
      r.rhs = b.label;
      r.lhs_fit_minus_rhs = a.fit - b.fit;
      r.lhs_calibration_minus_rhs = a.calibration - b.calibration;
      r.lhs_joint_minus_rhs = a.joint - b.joint;
      r.fit_dominance = dominance(a.fit, b.fit);
      r.calibration_dominance = dominance(a.calibration, b.calibration);
      r.joint_dominance = dominance(a.joint, b.joint);
      r.same_poi_coverage = same_sequence(a.pois, b.pois);
      out.push_back(std::move(r));
    }
  }
  return out;
}

// The template body is visible only in this source file, so each kind needs an instantiation here;
// a new RelationKind without one would fail to link.
template std::vector<PairwiseRelation<RelationKind::Family>> pairwise_relations(
    std::span<const RelationMember> members);
template std::vector<PairwiseRelation<RelationKind::Portfolio>> pairwise_relations(
    std::span<const RelationMember> members);

}  // namespace qx::combination_studies
