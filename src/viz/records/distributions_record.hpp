// The distributions artifact: per channel the bin edges, the observed data
// with asymmetric errors, each sample's prefit and postfit yields, the
// totals, the uncertainty bands and the data-over-postfit ratio. Built by
// build_distributions_artifact (viz/distributions.hpp).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>


#include "core/error.hpp"
#include "core/json/value.hpp"
#include "viz/records/fit_regions.hpp"
#include "viz/records/held_poi.hpp"
#include "viz/records/meta.hpp"

namespace qx::viz {

inline constexpr const char* kDistributionsSchema = "trex_report_distributions_v0";

// Lower and upper edge of a band, one value per bin.
struct BandEnvelope {
  std::vector<double> lo;
  std::vector<double> hi;
};

// How the ratio lists were formed; the builder writes "data",
// "mc_total_postfit" and "nan" (a zero or non-finite denominator gives NaN).
struct RatioPolicy {
  std::string numerator;
  std::string denominator;
  std::string zero_policy;
};

struct DistributionsSampleSeries {
  std::string name;
  std::vector<double> prefit_y;
  std::vector<double> postfit_y;
};

// Fields in declared order (the order of the positional form).
struct DistributionsChannelArtifact {
  std::string channel_name;
  std::vector<double> bin_edges;
  std::vector<double> data_y;
  std::vector<double> data_yerr_lo;
  std::vector<double> data_yerr_hi;
  std::optional<std::string> data_error_model;  // "garwood_poisson_68" or "sqrt_y_fallback"
  std::optional<bool> data_is_blinded;          // written only as true
  std::vector<DistributionsSampleSeries> samples;
  std::optional<std::vector<std::string>> stack_order;  // never filled by the builder
  std::vector<double> total_prefit_y;
  std::vector<double> total_postfit_y;
  std::optional<BandEnvelope> mc_band_prefit;
  std::optional<BandEnvelope> mc_band_postfit;
  std::optional<BandEnvelope> mc_band_postfit_stat;
  RatioPolicy ratio_policy;
  std::vector<double> ratio_y;
  std::vector<double> ratio_yerr_lo;
  std::vector<double> ratio_yerr_hi;
  std::optional<BandEnvelope> ratio_band;
  std::optional<BandEnvelope> ratio_band_stat;
  // The observable's name, where the input carries one; written last and
  // read from the object form only.
  std::optional<std::string> x_label;
};

// Where the widths of the postfit bands (`mc_band_postfit`,
// `mc_band_postfit_stat` and the ratio bands) came from, written under
// "postfit_band_source":
// - "fit_covariance": the fit's covariance, sqrt(J C J^T) with the
//   correlations;
// - "fit_uncertainties_uncorrelated": the fit's uncertainties, each
//   parameter alone (the fit carried no usable covariance);
// - "prefit_constraint_widths": the prefit constraint widths at the
//   postfit point (no fit uncertainties were given): not a postfit
//   uncertainty.
inline constexpr const char* kBandFromCovariance = "fit_covariance";
inline constexpr const char* kBandFromUncertainties = "fit_uncertainties_uncorrelated";
inline constexpr const char* kBandFromPrefitWidths = "prefit_constraint_widths";

struct DistributionsArtifact {
  std::string schema_version;
  DistributionsMeta meta;
  std::vector<DistributionsChannelArtifact> channels;
  // Written after the declared fields and read from the object form only
  // (a document without it reads as none).
  std::optional<std::string> postfit_band_source;
  // Set when the postfit side comes from a fit that held the parameter of
  // interest (written after the declared fields, object form only).
  std::optional<HeldPoi> poi_held;
  // The channels whose data the fit behind the postfit side saw (written
  // after the declared fields, object form only; none: the artifact does
  // not say).
  std::optional<FitRegions> fit_regions;

  // The generic JSON value (keys sorted when printed; optional channel fields
  // without a value left out; non-finite numbers as null).
  core::CoreResult<core::json::Value> to_value() const;
  // Reads one whole document; only whitespace may follow it.
  static core::CoreResult<DistributionsArtifact> deserialize(std::string_view text);
};

}  // namespace qx::viz
