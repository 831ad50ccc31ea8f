// Whether an artifact would draw a blinded channel from a fit that saw the
// channel's data. A channel is drawn blinded when the plot configuration or
// the artifact itself says so; its data are then hidden, but a post-fit
// stack (or post-fit yields, or a post-fit composition) drawn from a fit
// that saw them shows what the hidden counts pulled the fit to. The
// artifact's fit_regions tell which channels its fit saw; without them the
// artifact does not say, and a post-fit channel is taken as seen.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "viz/config/viz_config.hpp"
#include "viz/records/corr_record.hpp"
#include "viz/records/distributions_record.hpp"
#include "viz/records/gammas_record.hpp"
#include "viz/records/pie_record.hpp"
#include "viz/records/pulls_record.hpp"
#include "viz/records/ranking_record.hpp"
#include "viz/records/yields_record.hpp"

namespace qx::viz {

// Likewise, an artifact of fitted parameters (pulls, correlations, a
// ranking) shows what the fit's data pulled every parameter to, so a fit
// that saw a blinded channel shows its counts through the parameters it
// shares with the others, not only through its own bins.
//
// A blinded channel drawn post-fit from a fit that may have seen its data.
struct BlindedPostfit {
  std::string channel;
  bool blinded_by_config = false;  // else the artifact marks it blinded
  // What the artifact says of its fit: "its fit_regions: null, every
  // channel", "its fit_regions: A, B" or "no fit_regions: it does not say
  // which channels its fit saw".
  std::string fit_says;
  // The artifact's channels drawn with their data, in artifact order: the
  // channels a fit without the blinded ones may see (of a gammas artifact,
  // only those with gammas).
  std::vector<std::string> unblinded;
};

// The first such channel of the artifact, or none. A channel is drawn
// post-fit when any of its sample yields differs from the prefit one, when
// its bands come from a fit's uncertainties, or when the fit held the POI
// (distributions and yields); a composition is post-fit unless it says it
// is pre-fit; a gamma is post-fit where its value or its uncertainty is not
// the prefit one.
std::optional<BlindedPostfit> blinded_postfit(const DistributionsArtifact& artifact, const VizConfig& config);
std::optional<BlindedPostfit> blinded_postfit(const YieldsArtifact& artifact, const VizConfig& config);
std::optional<BlindedPostfit> blinded_postfit(const PieArtifact& artifact, const VizConfig& config);
std::optional<BlindedPostfit> blinded_postfit(const GammasArtifact& artifact, const VizConfig& config);
// The channels of an artifact of fitted parameters are those its
// bin_parameters list (every channel of the model), each drawn post-fit;
// none without bin_parameters (which a blinding configuration refuses on
// its own).
std::optional<BlindedPostfit> blinded_postfit(const PullsArtifact& artifact, const VizConfig& config);
std::optional<BlindedPostfit> blinded_postfit(const CorrArtifact& artifact, const VizConfig& config);
std::optional<BlindedPostfit> blinded_postfit(const RankingArtifact& artifact, const VizConfig& config);

}  // namespace qx::viz
