// Internal: the postfit counterpart of a prefit sample, shared by the
// distributions and yields builders.
#pragma once

#include <string>

#include "core/error.hpp"
#include "model/model_data.hpp"

namespace qx::viz {

// The first sample of `name` in the postfit channel, or the Validation error
// "postfit sample missing: channel={} sample={}".
inline core::CoreResult<const model::SampleYields*> postfit_sample(const model::ChannelSampleYields& postfit_channel,
                                                                   const std::string& channel,
                                                                   const std::string& name) {
  for (const auto& s : postfit_channel.samples) {
    if (s.name == name) return &s;
  }
  return core::fail(core::CoreError::validation("postfit sample missing: channel=" + channel + " sample=" + name));
}

}  // namespace qx::viz
