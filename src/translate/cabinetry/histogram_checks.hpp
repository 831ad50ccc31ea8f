// What a histogram file must agree on with the configuration before the
// conversion may use it, so that a slip in either changes no model in
// silence:
// - bins: every histogram of a region (nominal, statistical uncertainties,
//   both directions of every variation, observed counts) has the region's
//   bin count: one less than its Binning's edges when it has a Binning,
//   else the count of the first file read for the region;
// - statistical uncertainties are not negative;
// - every variation of a sample file is named by the modifier name
//   (ModifierName, else Name) of a NormPlusShape systematic whose filters let
//   the region and the sample through: a variation under any other name
//   would be dropped by the conversion (the nearest name is suggested);
// - a variation has a down template exactly when its systematic's Down does
//   not say Symmetrize.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "translate/cabinetry/config.hpp"
#include "translate/cabinetry/histogram_file_reader.hpp"

namespace qx::translate::cabinetry {

// The bin count histograms of one region must have, learnt from its Binning
// or from the first file read.
class RegionBins {
 public:
  explicit RegionBins(const RegionBlock& region);

  // Refuses a list of another length than the region's ("histogram file
  // {path}: `member` has N bins, but region 'SR' has M (...)").
  std::expected<void, std::string> check(const std::filesystem::path& file, std::string_view member,
                                         std::size_t bins);

 private:
  const RegionBlock& region_;
  std::optional<std::size_t> bins_;
  std::filesystem::path first_file_;  // empty when the Binning set the count
};

// The checks of one sample file of `sample` in `region` (the bins included).
std::expected<void, std::string> check_sample_file(const CabinetryConfig& config, const RegionBlock& region,
                                                   const SampleBlock& sample, const std::filesystem::path& file,
                                                   const HistogramFile& histograms, RegionBins& bins);

}  // namespace qx::translate::cabinetry
