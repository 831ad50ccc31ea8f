// The correlation artifact: all parameter names in model order, their
// correlation matrix and optionally the covariance. Built by
// build_corr_artifact (viz/corr.hpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json/value.hpp"
#include "viz/records/bin_parameters.hpp"
#include "viz/records/fit_regions.hpp"
#include "viz/records/meta.hpp"

namespace qx::viz {

inline constexpr const char* kCorrSchema = "trex_report_corr_v0";

struct CorrArtifact {
  std::string schema_version;
  CorrMeta meta;
  std::vector<std::string> parameter_names;
  std::vector<std::vector<double>> corr;                       // n rows of n
  std::optional<std::vector<std::vector<double>>> covariance;  // n rows of n, when asked for
  // Written after the declared fields and read from the object form only (a
  // document without them reads as none):
  // "poi_name", the fit's parameter of interest, which a selection of the
  // parameters to draw always keeps;
  std::optional<std::string> poi_name;
  // "total_parameters", written by such a selection: how many parameters
  // the matrix it was cut from held, so the plot can say how many of them
  // it shows.
  std::optional<std::uint64_t> total_parameters;
  // "bin_parameters", the model's per-bin parameters by channel;
  std::optional<BinParameters> bin_parameters;
  // "fit_regions", the channels whose data the fit saw.
  std::optional<FitRegions> fit_regions;

  core::CoreResult<core::json::Value> to_value() const;
  // The same document as pretty JSON text, the matrices written straight to
  // text; with `deterministic`, as the deterministic normalisation of the
  // value would write it (it touches only the meta block here).
  core::CoreResult<std::string> to_json_text(bool deterministic) const;
  static core::CoreResult<CorrArtifact> deserialize(std::string_view text);
};

}  // namespace qx::viz
