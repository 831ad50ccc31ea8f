// The pairwise table shared by the family matrix and portfolio Markdown:
// nothing for no relation, else an empty line, the header, the alignment
// row and one row per relation.
#pragma once

#include <span>
#include <string>

#include "combination_studies/markdown_text.hpp"
#include "combination_studies/pairwise_relation.hpp"

namespace qx::combination_studies {

template <RelationKind K>
void append_pairwise_table(std::string& out, std::span<const PairwiseRelation<K>> relations) {
  if (relations.empty()) return;
  out += "\n";
  out +=
      "| LHS | RHS | Fit dominance | Calibration dominance | Joint dominance | LHS fit minus RHS | LHS calibration "
      "minus RHS | LHS joint minus RHS | Same POI coverage |\n";
  out += "| --- | --- | --- | --- | --- | ---: | ---: | ---: | --- |\n";
  for (const auto& r : relations) {
    append_row(out,
               {r.lhs, r.rhs, r.fit_dominance, r.calibration_dominance, r.joint_dominance, fixed6(r.lhs_fit_minus_rhs),
                fixed6(r.lhs_calibration_minus_rhs), fixed6(r.lhs_joint_minus_rhs), yes_no(r.same_poi_coverage)});
  }
}

template <RelationKind K>
void append_pairwise_table(std::string& out, const std::vector<PairwiseRelation<K>>& relations) {
  append_pairwise_table<K>(out, std::span<const PairwiseRelation<K>>(relations));
}

}  // namespace qx::combination_studies
