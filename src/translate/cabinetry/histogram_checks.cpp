// Histogram files against the configuration; see histogram_checks.hpp.
#include "translate/cabinetry/histogram_checks.hpp"

#include <vector>

#include "core/nearest_name.hpp"
#include "core/number_text.hpp"

namespace qx::translate::cabinetry {

namespace {

using Failure = std::unexpected<std::string>;

// Compares parsed histogram arrays with the configuration and returns the first disagreement as a
// text that starts with the file's path. check_sample_file takes the nominal, then the
// uncertainties, then each variation, which is matched to a systematic before its down template
// and lengths are looked at. The bin count lives in a RegionBins that the caller passes in, so the
// same object must serve all files of a region for their lengths to be compared with each other.
std::string file_prefix(const std::filesystem::path& file) { return "histogram file " + file.string() + ": "; }

// Returns a reference into the block, which lets variation_systematic collect string_views of the
// names; with a returned copy those views would dangle.
const std::string& modifier_name(const SystematicBlock& s) { return s.modifier_name ? *s.modifier_name : s.name; }

bool applies(const SystematicBlock& s, const RegionBlock& region, const SampleBlock& sample) {
  return filter_matches(s.samples, sample.name) && filter_matches(s.regions, region.name);
}

// The NormPlusShape systematic a variation belongs to, or the refusal of
// the variation.
std::expected<const SystematicBlock*, std::string> variation_systematic(const CabinetryConfig& config,
                                                                        const RegionBlock& region,
                                                                        const SampleBlock& sample,
                                                                        const std::filesystem::path& file,
                                                                        const std::string& name) {
  std::vector<std::string_view> shapes;
  const SystematicBlock* normalization = nullptr;
  // A NormPlusShape match returns at once, even when a Normalization block of the same name stands
  // earlier in the list. That block is only remembered, so that the refusal can explain why
  // templates under its name are of no use.
  for (const auto& s : config.systematics) {
    if (!applies(s, region, sample)) continue;
    if (s.type == SystematicType::NormPlusShape) {
      if (modifier_name(s) == name) return &s;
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
  // Reached when no applicable systematic bears the name. By now shapes holds the modifier name of
  // each NormPlusShape systematic that applies here, so the suggestion cannot point to one
  // filtered out of this region or sample.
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

// A symmetrised systematic has no down template (cabinetry mirrors the up
// one, and a down given would go unread); any other needs one.
std::expected<void, std::string> check_down(const SystematicBlock& s, const std::filesystem::path& file,
                                            const PrebuiltVariation& v) {
  if (s.down.symmetrize && v.has_down) {
    return Failure(file_prefix(file) + "`systematics." + v.name + ".down` is given, but the Down of systematic '" +
                   s.name +
                   "' says Symmetrize: cabinetry mirrors the up template about the nominal and builds no "
                   "down template; leave \"down\" out");
  }
  if (!s.down.symmetrize && !v.has_down) {
    return Failure(file_prefix(file) + "`systematics." + v.name + "` has no \"down\" array (the Down of systematic '" +
                   s.name + "' does not say Symmetrize, so its down template is one of its own)");
  }
  return {};
}

}  // namespace

// Keeps a reference to the block, so the configuration must outlive this object. A Binning of 5
// edges fixes the count at 4 from the start; without one, bins_ stays empty until the first call
// of check.
RegionBins::RegionBins(const RegionBlock& region) : region_(region) {
  // Binning is checked when the configuration is read: at least two edges.
  if (region.binning && region.binning->size() >= 2) bins_ = region.binning->size() - 1;
}

std::expected<void, std::string> RegionBins::check(const std::filesystem::path& file, std::string_view member,
                                                   std::size_t bins) {
  // The first list seen sets the count and is accepted whatever its length. Later lists are
  // measured against it, and their refusals name the file it came from.
  if (!bins_) {
    bins_ = bins;
    first_file_ = file;
    return {};
  }
  if (bins == *bins_) return {};
  // An empty first_file_ means that the constructor set the count, so the source is the Binning;
  // adding 1 turns the bins back into the edges the user wrote.
  std::string source = first_file_.empty() ? "its Binning has " + std::to_string(*bins_ + 1) + " edges"
                                           : "as in " + first_file_.string();
  return Failure(file_prefix(file) + "`" + std::string(member) + "` has " + std::to_string(bins) +
                 " bins, but region '" + region_.name + "' has " + std::to_string(*bins_) + " (" + source + ")");
}

std::expected<void, std::string> check_sample_file(const CabinetryConfig& config, const RegionBlock& region,
                                                   const SampleBlock& sample, const std::filesystem::path& file,
                                                   const HistogramFile& histograms, RegionBins& bins) {
  // The nominal goes first so that, in a region without a count yet, it is the list that sets it.
  // A wrong length in the uncertainties or a template is then reported as theirs.
  if (auto ok = bins.check(file, "nominal", histograms.nominal.size()); !ok) return ok;
  if (histograms.has_stat_uncertainties) {
    if (auto ok = bins.check(file, "stat_uncertainties", histograms.stat_uncertainties.size()); !ok) return ok;
    for (std::size_t k = 0; k < histograms.stat_uncertainties.size(); ++k) {
      const double u = histograms.stat_uncertainties[k];
      // Written as a negated >= so that NaN is refused too: u < 0.0 is false for NaN and would let
      // it through. Zero is accepted.
      if (!(u >= 0.0)) {
        return Failure(file_prefix(file) + "element " + std::to_string(k) + " of `stat_uncertainties` is " +
                       core::format_shortest(u) + ": an uncertainty is not negative");
      }
    }
  }
  for (const auto& v : histograms.systematics) {
    auto systematic = variation_systematic(config, region, sample, file, v.name);
    if (!systematic) return Failure(std::move(systematic.error()));
    if (auto ok = check_down(**systematic, file, v); !ok) return ok;
    if (auto ok = bins.check(file, "systematics." + v.name + ".up", v.up.size()); !ok) return ok;
    // An absent down is left as an empty vector by the reader; checking it would report 0 bins for
    // a symmetrised systematic that rightly has none.
    if (v.has_down) {
      if (auto ok = bins.check(file, "systematics." + v.name + ".down", v.down.size()); !ok) return ok;
    }
  }
  return {};
}

}  // namespace qx::translate::cabinetry
