// Blinded channels drawn from a fit that saw their data.
#include "viz/blinded_postfit.hpp"

#include <algorithm>

namespace qx::viz {

namespace {

// One channel as the check sees it.
struct ChannelView {
  // Refers to a string inside the artifact instead of copying it, so the artifact must outlive the
  // views; BlindedPostfit takes its own copy of the name.
  const std::string& name;
  bool postfit = false;
  bool marked_blinded = false;
};

// The same number (NaN equal to NaN: an undefined yield on both sides is no
// change).
bool same(double a, double b) { return a == b || (a != a && b != b); }

// Compared exactly, with no tolerance, so the smallest shift of one bin counts as a change. Lists
// of different length differ; two empty ones are the same.
bool same(const std::vector<double>& a, const std::vector<double>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!same(a[i], b[i])) return false;
  }
  return true;
}

// A channel the configuration does not mention is not blinded by it, though the artifact's own
// mark may still blind it.
bool config_blinds(const VizConfig& config, const std::string& channel) {
  const auto it = config.channels.find(channel);
  return it != config.channels.end() && it->second.blinded;
}

// An absent fit_regions and one whose channel list is null must read differently: the first leaves
// open what the fit saw, the second says it saw everything. Listed names are joined in their
// order, so A and B give "its fit_regions: A, B".
std::string fit_says(const std::optional<FitRegions>& regions) {
  if (!regions) return "no fit_regions: it does not say which channels its fit saw";
  if (!regions->channels) return "its fit_regions: null, every channel";
  std::string out;
  for (const std::string& name : *regions->channels) out += (out.empty() ? "" : ", ") + name;
  return "its fit_regions: " + out;
}

// The first name of the fit's regions that is none of the artifact's
// channels ("Signal_Region" written for "signal_region").
std::optional<std::string> stranger(const std::vector<ChannelView>& channels,
                                    const std::optional<FitRegions>& regions) {
  if (!regions || !regions->channels) return std::nullopt;
  for (const std::string& name : *regions->channels) {
    if (std::none_of(channels.begin(), channels.end(), [&](const ChannelView& c) { return c.name == name; })) {
      return name;
    }
  }
  return std::nullopt;
}

// `every_channel`: the artifact lists every channel of the model, so its
// fit_regions name only those; a list naming another says nothing to rely
// on, and a blinded channel drawn post-fit is then taken as seen.
std::optional<BlindedPostfit> first_seen(const std::vector<ChannelView>& channels, std::optional<FitRegions> regions,
                                         const VizConfig& config, bool every_channel = true) {
  // Kept apart because the reset of `regions` below would make fit_says report that there are no
  // fit_regions, hiding the name that made the list unusable.
  std::string unknown_says;
  if (every_channel) {
    if (auto name = stranger(channels, regions)) {
      unknown_says = "its fit_regions name `" + *name + "`, no channel of the artifact";
      // Only the by-value copy is emptied. With no regions left, the loop below can no longer
      // excuse a blinded post-fit channel as unseen.
      regions.reset();
    }
  }
  std::vector<std::string> unblinded;
  const ChannelView* seen = nullptr;
  bool by_config = false;
  for (const ChannelView& c : channels) {
    const bool configured = config_blinds(config, c.name);
    if (!configured && !c.marked_blinded) {
      unblinded.push_back(c.name);
      continue;
    }
    // The first match is kept, but the loop runs on instead of stopping, since `unblinded` must
    // also hold the channels that come after it.
    if (seen != nullptr || !c.postfit || (regions && !regions->saw(c.name))) continue;
    seen = &c;
    by_config = configured;
  }
  if (seen == nullptr) return std::nullopt;
  return BlindedPostfit{seen->name, by_config, unknown_says.empty() ? fit_says(regions) : unknown_says,
                        std::move(unblinded)};
}

// The model's channels of an artifact of fitted parameters, every one
// post-fit.
template <class Artifact>
std::optional<BlindedPostfit> fitted_parameters_seen(const Artifact& artifact, const VizConfig& config) {
  // Without bin_parameters there are no channel names to check, so the answer is none, which does
  // not mean that the fit saw no blinded channel.
  if (!artifact.bin_parameters) return std::nullopt;
  std::vector<ChannelView> channels;
  for (const auto& [name, bins] : *artifact.bin_parameters) channels.push_back({name, true, false});
  return first_seen(channels, artifact.fit_regions, config);
}

}  // namespace

std::optional<BlindedPostfit> blinded_postfit(const PullsArtifact& artifact, const VizConfig& config) {
  return fitted_parameters_seen(artifact, config);
}

std::optional<BlindedPostfit> blinded_postfit(const CorrArtifact& artifact, const VizConfig& config) {
  return fitted_parameters_seen(artifact, config);
}

std::optional<BlindedPostfit> blinded_postfit(const RankingArtifact& artifact, const VizConfig& config) {
  return fitted_parameters_seen(artifact, config);
}

std::optional<BlindedPostfit> blinded_postfit(const DistributionsArtifact& artifact, const VizConfig& config) {
  // An artifact that does not name its band source is not taken as post-fit on this ground; the
  // yields and `poi_held` still decide.
  const bool from_fit_uncertainties =
      artifact.postfit_band_source && *artifact.postfit_band_source != kBandFromPrefitWidths;
  std::vector<ChannelView> channels;
  for (const auto& ch : artifact.channels) {
    bool postfit =
        artifact.poi_held.has_value() || from_fit_uncertainties || !same(ch.total_prefit_y, ch.total_postfit_y);
    // The totals alone are not enough: samples of 10 and 5 fitted to 8 and 7 keep a total of 15,
    // yet the stack has changed.
    for (const auto& s : ch.samples) postfit = postfit || !same(s.prefit_y, s.postfit_y);
    channels.push_back({ch.channel_name, postfit, ch.data_is_blinded.value_or(false)});
  }
  return first_seen(channels, artifact.fit_regions, config);
}

std::optional<BlindedPostfit> blinded_postfit(const YieldsArtifact& artifact, const VizConfig& config) {
  std::vector<ChannelView> channels;
  for (const auto& ch : artifact.channels) {
    bool postfit = artifact.poi_held.has_value() || !same(ch.total_prefit, ch.total_postfit);
    for (const auto& s : ch.samples) postfit = postfit || !same(s.prefit, s.postfit);
    channels.push_back({ch.channel_name, postfit, ch.data_is_blinded.value_or(false)});
  }
  return first_seen(channels, artifact.fit_regions, config);
}

std::optional<BlindedPostfit> blinded_postfit(const PieArtifact& artifact, const VizConfig& config) {
  // An absent `yields` differs from the pre-fit value too, so a composition that does not say what
  // it shows counts as post-fit for all its channels.
  const bool postfit = artifact.yields != std::optional<std::string>(kPiePrefit);
  std::vector<ChannelView> channels;
  for (const auto& ch : artifact.channels) channels.push_back({ch.channel_name, postfit, false});
  return first_seen(channels, artifact.fit_regions, config);
}

std::optional<BlindedPostfit> blinded_postfit(const GammasArtifact& artifact, const VizConfig& config) {
  // One view per channel, in the order its first gamma comes.
  std::vector<ChannelView> channels;
  for (const auto& e : artifact.entries) {
    if (!e.channel) continue;
    // The uncertainty is compared as well, since a fit can narrow a gamma without moving its
    // value.
    const bool postfit = !same(e.prefit_value, e.postfit_value) || !same(e.prefit_sigma, e.postfit_sigma);
    auto it =
        std::find_if(channels.begin(), channels.end(), [&](const ChannelView& c) { return c.name == *e.channel; });
    if (it == channels.end()) {
      channels.push_back({*e.channel, postfit, false});
    } else {
      // One changed gamma makes the whole channel post-fit, and a later unchanged one must not
      // undo that.
      it->postfit = it->postfit || postfit;
    }
  }
  // The views hold only channels with gammas, so fit_regions may rightly name others; passing
  // false keeps such a name from discarding the list.
  return first_seen(channels, artifact.fit_regions, config, false);
}

}  // namespace qx::viz
