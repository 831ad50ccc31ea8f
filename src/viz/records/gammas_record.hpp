// The gammas artifact: one row per per-bin gamma parameter with the channel
// and bin parsed from its name, sorted by name. Built by
// build_gammas_artifact (viz/gammas.hpp).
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

inline constexpr const char* kGammasSchema = "tarvelin_gammas_v0";

struct GammaEntry {
  std::string name;
  std::optional<std::string> channel;      // written as null when none
  std::optional<std::uint64_t> bin_index;  // written as null when none
  double prefit_value = 0.0;
  double prefit_sigma = 0.0;
  double postfit_value = 0.0;
  double postfit_sigma = 0.0;
};

struct GammasArtifact {
  std::string schema_version;
  GammasMeta meta;
  std::vector<GammaEntry> entries;
  // The channels whose data the fit saw (written after the declared
  // fields, object form only; none: the artifact does not say).
  std::optional<FitRegions> fit_regions;
  // The model's per-bin parameters by channel, every channel a key (written
  // after the declared fields, object form only; none: the artifact does
  // not say).
  std::optional<BinParameters> bin_parameters;

  core::CoreResult<core::json::Value> to_value() const;
  static core::CoreResult<GammasArtifact> deserialize(std::string_view text);
};

}  // namespace qx::viz
