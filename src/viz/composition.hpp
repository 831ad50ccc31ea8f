// Builders of the sample composition (pie) and the fit summary, and of the
// signal/background separation: small builders over one expectation or a
// list of prepared entries.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "viz/distributions.hpp"
#include "viz/records/pie_record.hpp"
#include "viz/records/separation_record.hpp"
#include "viz/records/summary_record.hpp"

namespace qx::viz {

// Per channel each sample's summed yield (first bin to last, from -0.0), the
// channel total (from +0.0) and each share of it when the total is positive
// (else 0), the largest share first (stable). Fails only with the model's
// own errors.
core::CoreResult<PieArtifact> build_pie_artifact(const model::HistFactoryModel& model,
                                                 std::span<const double> parameters);

// The entries, unchanged and in order, under a meta block naming the
// parameter of interest. Fails only with the clock's error.
core::CoreResult<SummaryArtifact> build_summary_artifact(std::string poi_name, std::vector<SummaryEntry> entries);

// Per channel the signal samples (names in `signal_samples`, compared
// exactly) and all others summed bin by bin, each normalised to unit total
// (all zeros when the total is not positive), and the separation
// 0.5 * sum (s - b)^2 / (s + b) over the bins where s + b > 0. Channels
// missing from `bin_edges` get no edges. Fails only with the model's own
// errors.
core::CoreResult<SeparationArtifact> build_separation_artifact(const model::HistFactoryModel& model,
                                                               std::span<const double> parameters,
                                                               const ChannelNames& signal_samples,
                                                               const ChannelValues& bin_edges);

}  // namespace qx::viz
