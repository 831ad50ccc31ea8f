// The fit result read back with --fit: the keys of a `fit` result object that
// later commands need (names, best-fit values, uncertainties, covariance,
// NLL, convergence, counters, the parameter of interest's index, the
// parameters on a kink, the channels the fit saw, and what a blinded
// report's fit says of its blinding). The other keys the fit commands write
// are passed over; a key no fit writes is refused.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/json/record.hpp"

namespace qx::cli::documents {

// One entry of "on_kink": a parameter on a kink and its interval's widths.
struct KinkIntervalJson {
  std::string name;
  double sigma_down = 0.0;
  double sigma_up = 0.0;
};

struct FitResultJson {
  std::optional<std::string> schema_version;  // `fit` never writes one
  std::vector<std::string> parameter_names;
  std::vector<double> bestfit;
  std::vector<double> uncertainties;
  std::optional<std::vector<double>> covariance;  // row by row, n*n; not checked here
  double nll = 0.0;
  bool converged = false;
  std::uint64_t n_iter = 0;
  std::uint64_t n_fev = 0;
  std::uint64_t n_gev = 0;
  std::optional<std::uint64_t> poi_index;  // null or absent: none named
  std::vector<KinkIntervalJson> on_kink;   // absent: none
  // The keys read beside the declared fields, from the object form only:
  // the channels of the fit, those of fit_regions (null or absent: every
  // channel) without those of validation_regions, and what a blinded
  // report's own fit says of its blinding.
  std::optional<std::vector<std::string>> fit_regions;
  std::optional<std::vector<std::string>> validation_regions;
  std::optional<core::json::Value> blinding;

  // Reads one whole document from raw bytes (every string checked for
  // UTF-8); nothing but whitespace may follow it.
  static core::CoreResult<FitResultJson> from_json(std::span<const std::uint8_t> bytes);
};

const core::json::Record<KinkIntervalJson>& json_describe(core::json::Tag<KinkIntervalJson>);
const core::json::Record<FitResultJson>& json_describe(core::json::Tag<FitResultJson>);

}  // namespace qx::cli::documents
