// Names of a cabinetry configuration against its own blocks; see
// config_names.hpp.
#include "translate/cabinetry/config_names.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "core/known_names.hpp"

namespace qx::translate::cabinetry {

namespace {

// Holds the names that a configuration refers to against those it declares, and stops at the first
// that does not fit. Region and sample names are gathered first, and the filters of samples,
// normalisation factors and systematics go through check_filter in that order. The list of
// parameter names is built next, for the Fixed entries and the POI. Each error carries the place
// of the name, such as Systematics[2].Regions. The order of the checks decides which of several
// bad names is reported.
std::vector<std::string> listed(const StringOrArray& filter) {
  if (const auto* one = std::get_if<std::string>(&filter.value)) return {*one};
  return std::get<std::vector<std::string>>(filter.value);
}

// Handles both forms of a filter alike by turning it into a list, a single string being a list of
// one. An absent filter names nothing and passes.
CabinetryResult<void> check_filter(const std::optional<StringOrArray>& filter, const std::string& where,
                                   const core::KnownNames& known) {
  if (!filter) return {};
  if (auto unknown = core::unknown_listed_name(listed(*filter), known, where)) {
    return std::unexpected(CabinetryError(CabinetryError::UnknownName{std::move(*unknown)}));
  }
  return {};
}

// Builds the place shown in an error, counting blocks from 0: ("Samples", 1, "Regions") gives
// Samples[1].Regions.
std::string at(std::string_view block, std::size_t i, std::string_view key) {
  return std::string(block) + "[" + std::to_string(i) + "]." + std::string(key);
}

// The parameters the conversion can make: every normalisation factor, every
// systematic's modifier, and each region's staterror.
std::vector<std::string> parameter_names(const CabinetryConfig& config) {
  std::vector<std::string> names;
  for (const auto& nf : config.norm_factors) names.push_back(nf.name);
  // These naming rules must stay in step with systematic_modifiers and build_sample. If they drift
  // apart, a Fixed entry for a real parameter is refused, or one for a parameter that is never
  // made gets through.
  for (const auto& s : config.systematics) names.push_back(s.modifier_name ? *s.modifier_name : s.name);
  for (const auto& region : config.regions) names.push_back("staterror_" + region.name);
  return names;
}

}  // namespace

CabinetryResult<void> check_config_names(const CabinetryConfig& config) {
  std::vector<std::string> regions;
  for (const auto& region : config.regions) regions.push_back(region.name);
  std::vector<std::string> samples;
  for (const auto& sample : config.samples) samples.push_back(sample.name);
  const core::KnownNames known_regions{regions, "region", "the configuration's"};
  const core::KnownNames known_samples{samples, "sample", "the configuration's"};

  for (std::size_t i = 0; i < config.samples.size(); ++i) {
    if (auto ok = check_filter(config.samples[i].regions, at("Samples", i, "Regions"), known_regions); !ok) return ok;
  }
  for (std::size_t i = 0; i < config.norm_factors.size(); ++i) {
    const NormFactorBlock& nf = config.norm_factors[i];
    if (auto ok = check_filter(nf.samples, at("NormFactors", i, "Samples"), known_samples); !ok) return ok;
    if (auto ok = check_filter(nf.regions, at("NormFactors", i, "Regions"), known_regions); !ok) return ok;
  }
  for (std::size_t i = 0; i < config.systematics.size(); ++i) {
    const SystematicBlock& s = config.systematics[i];
    if (auto ok = check_filter(s.samples, at("Systematics", i, "Samples"), known_samples); !ok) return ok;
    if (auto ok = check_filter(s.regions, at("Systematics", i, "Regions"), known_regions); !ok) return ok;
    // Only the two smoothing filters follow in this loop, so nothing else is skipped.
    if (!s.smoothing) continue;
    if (auto ok = check_filter(s.smoothing->samples, at("Systematics", i, "Smoothing.Samples"), known_samples); !ok) {
      return ok;
    }
    if (auto ok = check_filter(s.smoothing->regions, at("Systematics", i, "Smoothing.Regions"), known_regions); !ok) {
      return ok;
    }
  }

  const std::vector<std::string> parameters = parameter_names(config);
  const core::KnownNames known_parameters{parameters, "parameter", "the configuration's"};
  const auto& fixed = config.general.fixed;
  for (std::size_t i = 0; i < fixed.size(); ++i) {
    const std::string& name = fixed[i].name;
    const std::string where = at("General.Fixed", i, "Name");
    if (std::find(parameters.begin(), parameters.end(), name) == parameters.end()) {
      return std::unexpected(
          CabinetryError(CabinetryError::UnknownName{core::unknown_name_among(name, known_parameters, where)}));
    }
    // A second value for one parameter would replace the first unseen.
    const auto same = [&](const FixedParam& f) { return f.name == name; };
    // Searches only the entries before i, as entry i would otherwise find itself. With the names
    // mu, lumi, mu, the search at i = 2 finds index 0 and the second mu is refused.
    if (std::find_if(fixed.begin(), fixed.begin() + static_cast<std::ptrdiff_t>(i), same) !=
        fixed.begin() + static_cast<std::ptrdiff_t>(i)) {
      return std::unexpected(CabinetryError(CabinetryError::UnknownName{where + ": `" + name + "` is fixed twice"}));
    }
  }
  const std::string& poi = config.general.poi;
  // An empty POI is allowed, since build_measurement then falls back on the first normalisation
  // factor.
  if (!poi.empty() && std::find(parameters.begin(), parameters.end(), poi) == parameters.end()) {
    return std::unexpected(
        CabinetryError(CabinetryError::UnknownName{core::unknown_name_among(poi, known_parameters, "General.POI")}));
  }
  return {};
}

}  // namespace qx::translate::cabinetry
