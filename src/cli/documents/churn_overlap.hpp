// The "overlap" object of the churn uplift documents: what the propensity
// trimming kept, and the propensities as fitted.
#pragma once

#include "core/json/writer.hpp"
#include "survival/churn/propensity_trim.hpp"

namespace qx::cli::documents {

// Writes the key "overlap" and its object: "ess_control", "ess_treated",
// "max_propensity", "mean_propensity", "min_propensity", "n_after_trim",
// "n_total", "n_trimmed", in this order.
void write_overlap(core::json::PrettyWriter& w, const survival::churn::OverlapSummary& overlap);

}  // namespace qx::cli::documents
