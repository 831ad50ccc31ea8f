// The yields artifact: per channel the observed count, the prefit and
// postfit totals and every sample's prefit and postfit yield, each summed
// over the channel's bins. Built by build_yields_artifact (viz/yields.hpp).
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

inline constexpr const char* kYieldsSchema = "trex_report_yields_v0";

struct YieldsSample {
  std::string name;
  double prefit = 0.0;
  double postfit = 0.0;
};

struct YieldsChannel {
  std::string channel_name;
  double data = 0.0;  // NaN (written as null) when blinded
  std::optional<bool> data_is_blinded;
  std::vector<YieldsSample> samples;
  double total_prefit = 0.0;
  double total_postfit = 0.0;
};

struct YieldsArtifact {
  std::string schema_version;
  YieldsMeta meta;
  std::vector<YieldsChannel> channels;
  // Set when the postfit yields come from a fit that held the parameter of
  // interest (written after the declared fields, object form only).
  std::optional<HeldPoi> poi_held;
  // The channels whose data the fit behind the postfit yields saw (written
  // after the declared fields, object form only; none: the artifact does
  // not say).
  std::optional<FitRegions> fit_regions;

  core::CoreResult<core::json::Value> to_value() const;
  static core::CoreResult<YieldsArtifact> deserialize(std::string_view text);
};

}  // namespace qx::viz
