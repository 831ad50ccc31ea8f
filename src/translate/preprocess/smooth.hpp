// Smoothing the shape systematics of a workspace: every HistoSys template is
// replaced by the nominal plus its difference from the nominal smoothed with
// the 353H smoother applied twice (running medians of widths 3, 5 and 3,
// Hanning weights 1/4, 1/2, 1/4, then the same on the residuals), optionally
// capped to a relative deviation from the nominal. Smoothing the differences
// rather than the templates keeps the nominal shape.
//
// Median windows repeat the end values past either end. Values that are not
// finite (they can arise from overflow in the differences) order totally
// inside a window: -inf first, +inf after every finite value, NaN last.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "translate/pyhf/workspace.hpp"

namespace qx::translate::preprocess {

// Running median of odd window width 3 or 5; same length as `x`.
std::vector<double> running_median(std::span<const double> x, std::size_t width);

// One 353H pass: medians of widths 3, 5 and 3, then (for three or more
// values) the Hanning step with the end points kept.
std::vector<double> smooth_353h(std::span<const double> x);

// S = 353H(x), then S + 353H(x - S).
std::vector<double> smooth_353h_twice(std::span<const double> x);

// Smooths every HistoSys of every sample in place, in document order, and
// returns how many were visited. The differences run over the bins the
// template shares with the nominal (a longer template is cut to the
// nominal's length). With `max_variation` > 0 a bin whose nominal N is
// positive is held within [N - x*N, x*N + N]. Nothing else changes.
std::size_t smooth_workspace(pyhf::Workspace& workspace, double max_variation);

}  // namespace qx::translate::preprocess
