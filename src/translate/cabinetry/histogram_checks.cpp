// Histogram files against the configuration; see histogram_checks.hpp.
#include "translate/cabinetry/histogram_checks.hpp"

#include <vector>

#include "core/nearest_name.hpp"
#include "core/number_text.hpp"

namespace qx::translate::cabinetry {

namespace {

using Failure = std::unexpected<std::string>;

std::string file_prefix(const std::filesystem::path& file) { return "histogram file " + file.string() + ": "; }

const std::string& modifier_name(const SystematicBlock& s) { return s.modifier_name ? *s.modifier_name : s.name; }

bool applies(const SystematicBlock& s, const RegionBlock& region, const SampleBlock& sample) {
  return filter_matches(s.samples, sample.name) && filter_matches(s.regions, region.name);
}

std::expected<void, std::string> check_variation_name(const CabinetryConfig& config, const RegionBlock& region,
                                                      const SampleBlock& sample, const std::filesystem::path& file,
                                                      const std::string& name) {
  std::vector<std::string_view> shapes;
  const SystematicBlock* normalization = nullptr;
  for (const auto& s : config.systematics) {
    if (!applies(s, region, sample)) continue;
    if (s.type == SystematicType::NormPlusShape) {
      if (modifier_name(s) == name) return {};
      shapes.push_back(modifier_name(s));
    } else if (modifier_name(s) == name && normalization == nullptr) {
      normalization = &s;
    }
  }
  if (normalization != nullptr) {
    return Failure(file_prefix(file) + "variation `" + name + "` belongs to the systematic '" + normalization->name +
                   "' of Type Normalization, whose size comes from Up and Down alone (templates are read for "
                   "Type NormPlusShape)");
  }
  std::string message = file_prefix(file) + core::unknown_name_message("variation", name, shapes);
  if (shapes.empty()) {
    message += ": no NormPlusShape systematic applies to sample '" + sample.name + "' in region '" + region.name + "'";
  } else {
    message += ": a variation is named by the ModifierName (else the Name) of a NormPlusShape systematic that "
               "applies to sample '" +
               sample.name + "' in region '" + region.name + "'";
  }
  return Failure(std::move(message));
}

}  // namespace

RegionBins::RegionBins(const RegionBlock& region) : region_(region) {
  // Binning is checked when the configuration is read: at least two edges.
  if (region.binning && region.binning->size() >= 2) bins_ = region.binning->size() - 1;
}

std::expected<void, std::string> RegionBins::check(const std::filesystem::path& file, std::string_view member,
                                                   std::size_t bins) {
  if (!bins_) {
    bins_ = bins;
    first_file_ = file;
    return {};
  }
  if (bins == *bins_) return {};
  std::string source = first_file_.empty() ? "its Binning has " + std::to_string(*bins_ + 1) + " edges"
                                           : "as in " + first_file_.string();
  return Failure(file_prefix(file) + "`" + std::string(member) + "` has " + std::to_string(bins) +
                 " bins, but region '" + region_.name + "' has " + std::to_string(*bins_) + " (" + source + ")");
}

std::expected<void, std::string> check_sample_file(const CabinetryConfig& config, const RegionBlock& region,
                                                   const SampleBlock& sample, const std::filesystem::path& file,
                                                   const HistogramFile& histograms, RegionBins& bins) {
  if (auto ok = bins.check(file, "nominal", histograms.nominal.size()); !ok) return ok;
  if (histograms.has_stat_uncertainties) {
    if (auto ok = bins.check(file, "stat_uncertainties", histograms.stat_uncertainties.size()); !ok) return ok;
    for (std::size_t k = 0; k < histograms.stat_uncertainties.size(); ++k) {
      const double u = histograms.stat_uncertainties[k];
      if (!(u >= 0.0)) {
        return Failure(file_prefix(file) + "element " + std::to_string(k) + " of `stat_uncertainties` is " +
                       core::format_shortest(u) + ": an uncertainty is not negative");
      }
    }
  }
  for (const auto& v : histograms.systematics) {
    if (auto ok = check_variation_name(config, region, sample, file, v.name); !ok) return ok;
    if (auto ok = bins.check(file, "systematics." + v.name + ".up", v.up.size()); !ok) return ok;
    if (auto ok = bins.check(file, "systematics." + v.name + ".down", v.down.size()); !ok) return ok;
  }
  return {};
}

}  // namespace qx::translate::cabinetry
