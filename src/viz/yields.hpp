// The yields artifact builder: per channel the observed count, the prefit
// and postfit totals and every sample's prefit and postfit yield, each
// summed over the channel's bins (first bin to last, from negative zero).
// The observed counts come from the model itself.
#pragma once

#include <cstdint>
#include <span>

#include "core/error.hpp"
#include "viz/distributions.hpp"
#include "viz/records/yields_record.hpp"

namespace qx::viz {

// Fails with the model's own errors, with the Validation errors "channel
// count mismatch between prefit/postfit/observed", "channel ordering
// mismatch (expected stable ordering)" and "postfit sample missing:
// channel={} sample={}", or with the clock's Computation error.
core::CoreResult<YieldsArtifact> build_yields_artifact(const model::HistFactoryModel& model,
                                                       std::span<const double> prefit, std::span<const double> postfit,
                                                       std::uint64_t threads, const ChannelNames* blinded);

}  // namespace qx::viz
