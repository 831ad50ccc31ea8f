// The rule every set of bin edges keeps: at least two, finite, strictly
// increasing. An edge list that breaks it would fill another histogram than
// the one written (entries between swapped edges in no bin, or in the wrong
// one).
#pragma once

#include <optional>
#include <span>
#include <string>

namespace qx::translate::ntuple {

// The fault of an edge list, as messages show it ("fewer than two edges",
// "edge 5 (0) is not above edge 4 (20)", "edge 3 is NaN"), or none.
std::optional<std::string> bin_edges_fault(std::span<const double> edges);

}  // namespace qx::translate::ntuple
