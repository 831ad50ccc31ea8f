// The rules a binned and an unbinned model keep when a hybrid fit joins them
// (inference/hybrid.hpp), whose parameters of one name are one parameter:
//
// - A parameter whose name is one edit away from a name of the other part
//   (optimal string alignment distance 1, or the same name in another
//   letter case) and that the other part does not have itself is a slip
//   that would make two parameters of one: refused, naming both. Names of
//   fewer than three characters (mu, m0) and a digit put for another
//   (alpha_1, alpha_2: a numbered family) are not taken for slips, except
//   that two names of two characters or more differing in letter case
//   alone (Mu, mu) always are.
// - A shared parameter takes one constraint. Constrained in both parts, the
//   two constraints must be the same Gaussian (mean and width equal): it is
//   then applied once, as the binned part's, and the unbinned part's is
//   dropped; two that differ are refused, naming both.
// - The parameters of interest: where both parts name one and they differ,
//   the binned part's is the fit's, and a note says so.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "model/model.hpp"
#include "unbinned/model.hpp"

namespace qx::unbinned {

// Applies the rules to `unbinned` (dropping the constraints the binned part
// already applies) and returns the notes to show the user, in binned
// parameter order (the POI's last). Fails (Validation) on a slip, in binned
// order, or on two different constraints of a shared parameter.
// `unbinned_poi` is the specification's POI name, when it names one.
core::CoreResult<std::vector<std::string>> share_hybrid_parameters(const model::HistFactoryModel& binned,
                                                                   UnbinnedModel& unbinned,
                                                                   const std::optional<std::string>& unbinned_poi);

}  // namespace qx::unbinned
