// The evaluation of one channel's expected counts, shared by the public
// expected-data evaluations, the fused NLL and the direct NLL, so that all of
// them produce the same numbers. Internal to the model.
#pragma once

#include <span>
#include <vector>

#include "core/error.hpp"
#include "model/model_data.hpp"

namespace qx::model::detail {

// Per channel: total (channel bin count, overwritten), delta and factor
// (at least the longest sample), morph (grown only for TemplateMorphing).
// With `per_sample` set, each sample's yields are appended to it.
core::CoreResult<void> eval_channel(const ModelChannel& ch, std::span<const ModelParameter> parameters,
                                    std::span<const double> params, std::span<double> total, std::span<double> delta,
                                    std::span<double> factor, std::vector<double>& morph,
                                    std::vector<SampleYields>* per_sample);

// The longest sample of the model (sizes delta and factor buffers).
std::size_t longest_sample(std::span<const ModelChannel> channels);

}  // namespace qx::model::detail
