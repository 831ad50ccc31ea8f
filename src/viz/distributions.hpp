// The distributions artifact builder: prefit and postfit distributions of
// every channel of a binned model with Garwood data errors, three
// uncertainty bands of the expected total (prefit, postfit, postfit from the
// MC-statistical parameters alone), the data-over-postfit ratio with its
// error bars and bands, and blinding.
//
// Pure apart from the clock read for the meta block; runs on the calling
// thread. Cost: two expectations per parameter with a positive step, at the
// prefit and at the postfit point.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/error.hpp"
#include "viz/records/distributions_record.hpp"

namespace qx::model {
class HistFactoryModel;
}

namespace qx::viz {

// Inputs by channel name.
using ChannelValues = std::unordered_map<std::string, std::vector<double>>;
using ChannelNames = std::unordered_set<std::string>;

// `prefit` and `postfit` hold one value per model parameter in model order.
// `uncertainties` (model order) replace the prefit constraint widths as the
// postfit steps when they have one entry per parameter; `covariance`
// (row-major n x n) gives the postfit bands their full form when it has
// n * n entries. Both fall back otherwise, and `postfit_band_source` says
// which widths the postfit bands were made of. Channels in `blinded` get
// zeros for their data and ratio lists.
//
// Fails with the model's own errors at either point, or with the Validation
// errors "postfit channel missing: {}", "data missing for channel: {}",
// "bin edges missing for channel: {}" and "postfit sample missing:
// channel={} sample={}", or with the clock's Computation error.
core::CoreResult<DistributionsArtifact> build_distributions_artifact(
    const model::HistFactoryModel& model, const ChannelValues& observed, const ChannelValues& bin_edges,
    std::span<const double> prefit, std::span<const double> postfit,
    std::optional<std::span<const double>> uncertainties, std::optional<std::span<const double>> covariance,
    std::uint64_t threads, const ChannelNames* blinded);

// The MC-statistical flag of a parameter name: after ASCII lower-casing it
// begins with "gamma_" or contains "staterror" or "mcstat".
bool is_mc_stat_parameter(std::string_view name);

}  // namespace qx::viz
