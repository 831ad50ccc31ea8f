// Selecting the parameters of a correlation artifact before it is drawn: a
// name filter to keep, one to drop, and the N parameters most correlated
// with any other. A large fit's matrix (hundreds of parameters) is read
// only after such a selection.
#pragma once

#include <cstddef>
#include <optional>
#include <set>
#include <string>

#include "core/error.hpp"
#include "viz/records/corr_record.hpp"

namespace qx::viz {

struct CorrSelection {
  std::optional<std::string> include;  // regular expression (ECMAScript), searched in each name
  std::optional<std::string> exclude;
  std::optional<std::size_t> top_n;    // by the largest |correlation| with another parameter
  std::set<std::string> drop;          // names left out before anything else (a blinded channel's bins)
};

// Fails unless the correlation matrix (and the covariance, when present)
// holds one row per parameter name and one entry per name in every row:
// "corr has 2 rows but the artifact names 47 parameters", "corr[3] has 5
// entries but ...". A matrix of another shape belongs to another list of
// names; cut down, it would be drawn as blank rows.
core::CoreResult<void> check_corr_shape(const CorrArtifact& artifact);

// The artifact restricted to the selected parameters, in their order: those
// not in `drop` whose names the include expression matches (all without
// one), less those the exclude expression matches, then the top_n with the largest absolute
// off-diagonal correlation (ties in the artifact's order; values that are
// not numbers count as 0), the parameter of interest (poi_name) always among
// them when the name filters keep it; when the place it takes is that of the
// partner of a selected parameter (one whose largest correlation with the
// others selected is below half its own largest), that partner is kept too
// (top_n + 1 in all). The covariance, when present, is cut
// alike. A selection that leaves parameters out records in
// total_parameters how many the artifact held. A matrix of the wrong
// shape (check_corr_shape) or a malformed expression is a Validation error
// naming the option.
core::CoreResult<CorrArtifact> select_corr_parameters(const CorrArtifact& artifact, const CorrSelection& selection);

}  // namespace qx::viz
