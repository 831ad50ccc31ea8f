// Turning a cabinetry configuration, with histograms built beforehand and the
// observed counts, into a pyhf-style workspace. Reads no file and fills no
// histogram: what only histogram building needs (trees, weights, filters,
// paths, binning, smoothing) has no effect here.
#pragma once

#include <string>
#include <vector>

#include "translate/cabinetry/config.hpp"
#include "translate/cabinetry/error.hpp"
#include "translate/pyhf/workspace.hpp"

namespace qx::translate::cabinetry {

// The templates of one systematic in one sample and region. A systematic
// whose Down says Symmetrize has no down template: cabinetry mirrors the up
// one.
struct PrebuiltVariation {
  std::string name;  // the modifier name the conversion looks for
  std::vector<double> up;
  std::vector<double> down;
  bool has_down = true;
};

// The histograms of one sample in one region.
struct PrebuiltHistograms {
  std::string region;
  std::string sample;
  std::vector<double> nominal;
  std::vector<double> stat_uncertainties;  // empty: the square root of each nominal bin
  std::vector<PrebuiltVariation> systematics;
};

// Builds the workspace: one channel per region (in order), the non-data
// samples each region's filter lets through with their normfactor,
// normsys/histosys and staterror modifiers, the observations as given, one
// measurement and version "1.0.0". A NormPlusShape systematic with templates
// becomes what cabinetry builds from them: a normsys of the templates' sums
// over the nominal's and a histosys of the templates scaled to the nominal's
// sum, both of its name; with Symmetrize in its Down, the down template is
// the scaled up one mirrored about the nominal (2 nominal - up) and its
// factor 2 - hi (the up one normalised first, then mirrored). Fails with
// MissingHistogram for the first (region, sample) pair, region-major, that
// has no entry, with NegativeNominal when a default statistical uncertainty
// would be the root of a negative yield, with MissingVariation for a
// NormPlusShape systematic that finds neither its templates nor both
// normalisations, and with UndefinedSplit where a template or the nominal
// sums to no positive yield (or a mirrored factor is not above 0). Pure; the
// arguments are only read.
CabinetryResult<pyhf::Workspace> cabinetry_to_workspace(const CabinetryConfig& config,
                                                        const std::vector<PrebuiltHistograms>& histograms,
                                                        const std::vector<pyhf::Observation>& observations);

}  // namespace qx::translate::cabinetry
