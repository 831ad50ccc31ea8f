// Reading the pre-built histogram files; see histogram_files.hpp.
#include "translate/cabinetry/histogram_files.hpp"

#include <system_error>

#include "core/files.hpp"
#include "core/number_text.hpp"
#include "translate/cabinetry/histogram_checks.hpp"
#include "translate/cabinetry/histogram_file_reader.hpp"

namespace qx::translate::cabinetry {

namespace {

using Failure = std::unexpected<std::string>;

// Why `name` cannot stand in a file name inside the histogram directory, or
// empty: a "/" (or a leading one, a root) would reach into other directories
// and a NUL would cut the name short.
std::string unsafe_name_problem(const std::string& name) {
  if (name.find('/') != std::string::npos) return "contains '/'";
  if (name.find('\0') != std::string::npos) return "contains a NUL character";
  if (name == "..") return "is '..'";
  return {};
}

std::expected<void, std::string> check_name(std::string_view what, const std::string& name) {
  const std::string problem = unsafe_name_problem(name);
  if (problem.empty()) return {};
  return Failure(std::string(what) + " name " + core::debug_quote(name) + " cannot name a histogram file: it " +
                 problem + " (names must not hold '/' or NUL characters, nor be '..')");
}

bool entry_exists(const std::filesystem::path& path) {
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  return !ec && std::filesystem::exists(status);
}

// A histogram file cabinetry itself writes into the folder (".npz", one
// per region, sample, systematic and template): the one of the region's and
// sample's nominal template where there is one, else the first found, or
// empty. At most a bounded number of entries is looked at.
std::string cabinetry_histogram_in(const std::filesystem::path& directory, const std::string& region,
                                   const std::string& sample) {
  const std::filesystem::path nominal = directory / (region + "_" + sample + "_Nominal.npz");
  if (entry_exists(nominal)) return nominal.string();
  constexpr std::size_t kMaxLooked = 10000;
  std::error_code ec;
  std::filesystem::directory_iterator it(directory, ec);
  for (std::size_t n = 0; !ec && it != std::filesystem::directory_iterator() && n < kMaxLooked; it.increment(ec), ++n) {
    if (it->path().extension() == ".npz") return it->path().string();
  }
  return {};
}

// The missing file of a non-data sample; where the folder holds cabinetry's
// own histograms instead, the message says which files the import reads.
std::string missing_file(const std::filesystem::path& directory, const std::filesystem::path& path,
                         const RegionBlock& region, const SampleBlock& sample) {
  std::string message = "missing histogram file: " + path.string();
  const std::string npz = cabinetry_histogram_in(directory, region.name, sample.name);
  if (npz.empty()) return message;
  return message + "; the import reads one JSON file per region and sample, named {region}_{sample}.json and "
                   "holding \"nominal\", \"stat_uncertainties\" and \"systematics\" (docs/cabinetry-import.md), "
                   "not the .npz histograms cabinetry writes, such as " +
         npz;
}

std::expected<HistogramFile, std::string> read_file(const std::filesystem::path& path, HistogramFileKind kind) {
  // Named in the configuration: regular files only.
  auto text = core::read_file_text(path, core::kMaxDocumentBytes, core::ReadSource::RegularFileOnly);
  if (!text) return Failure(text.error().payload_text());
  return read_histogram_file(*text, path, kind);
}

// Observed counts are not negative.
std::expected<void, std::string> check_counts(const std::filesystem::path& path, std::string_view member,
                                              const std::vector<double>& counts) {
  for (std::size_t k = 0; k < counts.size(); ++k) {
    if (counts[k] >= 0.0) continue;
    return Failure("histogram file " + path.string() + ": element " + std::to_string(k) + " of `" +
                   std::string(member) + "` is " + core::format_shortest(counts[k]) +
                   ": an observed count is not negative");
  }
  return {};
}

// The fallback "{region}_data.json" of a data sample without a file of its
// own.
std::expected<void, std::string> read_data_file(const std::filesystem::path& path, const RegionBlock& region,
                                                RegionBins& bins, LoadedHistograms& out) {
  auto file = read_file(path, HistogramFileKind::Data);
  if (!file) return Failure(std::move(file.error()));
  if (auto ok = bins.check(path, "data", file->nominal.size()); !ok) return ok;
  if (auto ok = check_counts(path, "data", file->nominal); !ok) return ok;
  out.observations.push_back(pyhf::Observation{region.name, std::move(file->nominal)});
  return {};
}

std::expected<void, std::string> read_sample_file(const CabinetryConfig& config, const std::filesystem::path& path,
                                                  const RegionBlock& region, const SampleBlock& sample,
                                                  RegionBins& bins, LoadedHistograms& out) {
  auto file = read_file(path, HistogramFileKind::Sample);
  if (!file) return Failure(std::move(file.error()));
  if (sample.data) {
    // Observed counts are read from "nominal" alone: anything else in the
    // file of a data sample would be dropped.
    if (file->has_stat_uncertainties || file->has_systematics) {
      const char* member = file->has_stat_uncertainties ? "stat_uncertainties" : "systematics";
      return Failure("histogram file " + path.string() + ": `" + member + "` has no use in the file of data sample '" +
                     sample.name + "' (observed counts are read from \"nominal\" alone)");
    }
    if (auto ok = bins.check(path, "nominal", file->nominal.size()); !ok) return ok;
    if (auto ok = check_counts(path, "nominal", file->nominal); !ok) return ok;
    out.observations.push_back(pyhf::Observation{region.name, std::move(file->nominal)});
    return {};
  }
  if (auto ok = check_sample_file(config, region, sample, path, *file, bins); !ok) return ok;
  out.histograms.push_back(PrebuiltHistograms{region.name, sample.name, std::move(file->nominal),
                                              std::move(file->stat_uncertainties), std::move(file->systematics)});
  return {};
}

}  // namespace

std::expected<LoadedHistograms, std::string> load_histogram_files(const CabinetryConfig& config,
                                                                  const std::filesystem::path& directory) {
  std::error_code ec;
  const auto status = std::filesystem::status(directory, ec);
  if (!std::filesystem::is_directory(status)) {
    const bool exists = !ec && std::filesystem::exists(status);
    return Failure("histogram folder " + directory.string() + (exists ? " is not a folder" : " does not exist") +
                   ": the import reads one JSON file per region and sample, {region}_{sample}.json, from the folder "
                   "given by --histograms");
  }
  LoadedHistograms out;
  for (const auto& region : config.regions) {
    if (auto ok = check_name("region", region.name); !ok) return Failure(std::move(ok.error()));
    RegionBins bins(region);
    const std::size_t observations_before = out.observations.size();
    std::filesystem::path data_source;
    for (const auto& sample : config.samples) {
      if (auto ok = check_name("sample", sample.name); !ok) return Failure(std::move(ok.error()));
      // A sample outside the region (its Regions) has no histograms there.
      if (!filter_matches(sample.regions, region.name)) continue;
      const std::filesystem::path path = directory / (region.name + "_" + sample.name + ".json");
      std::expected<void, std::string> read;
      if (entry_exists(path)) {
        read = read_sample_file(config, path, region, sample, bins, out);
      } else if (!sample.data) {
        return Failure(missing_file(directory, path, region, sample));
      } else {
        const std::filesystem::path data_path = directory / (region.name + "_data.json");
        if (entry_exists(data_path)) read = read_data_file(data_path, region, bins, out);
      }
      if (!read) return Failure(std::move(read.error()));
      // One set of observed counts per region: a second would stand beside
      // the first under the region's name.
      if (out.observations.size() > observations_before + 1) {
        return Failure("region '" + region.name + "' is given observed counts twice, by data sample '" +
                       sample.name + "' after " + data_source.string() + "; a region has one set of observed data");
      }
      if (sample.data && out.observations.size() == observations_before + 1 && data_source.empty()) {
        data_source = entry_exists(path) ? path : directory / (region.name + "_data.json");
      }
    }
    if (out.observations.size() == observations_before) {
      return Failure("region '" + region.name + "' has no observed data: no data sample of the region has a file " +
                     (directory / (region.name + "_{sample}.json")).string() + ", nor is there " +
                     (directory / (region.name + "_data.json")).string());
    }
  }
  return out;
}

}  // namespace qx::translate::cabinetry
