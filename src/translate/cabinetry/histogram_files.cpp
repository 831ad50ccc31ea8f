// Reading the pre-built histogram files; see histogram_files.hpp.
#include "translate/cabinetry/histogram_files.hpp"

#include <system_error>

#include "core/files.hpp"
#include "core/json/value_reader.hpp"

namespace qx::translate::cabinetry {

namespace {

using Json = core::json::Value;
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

// The file's JSON value, which must be an object: a file of null, a list or
// a text holds no histogram, and reading it as one would give an empty
// sample.
std::expected<Json, std::string> read_json_file(const std::filesystem::path& path) {
  // Named in the configuration: regular files only.
  auto text = core::read_file_text(path, core::kMaxDocumentBytes, core::ReadSource::RegularFileOnly);
  if (!text) return Failure(text.error().payload_text());
  auto value = core::json::parse_value(*text);
  if (!value) return Failure(value.error().payload_text());
  if (!value->is_object()) {
    return Failure("histogram file " + path.string() + ": the top level is " + value->type_name() + ", not an object");
  }
  return std::move(*value);
}

// The numbers of an array member; a member of another type is absent
// (empty). An element that is not a number refuses the file.
std::expected<std::vector<double>, std::string> number_array(const Json& value, const std::filesystem::path& file,
                                                             const std::string& member) {
  std::vector<double> out;
  if (!value.is_array()) return out;
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    const Json& element = value[i];
    if (!element.is_number()) {
      return Failure("histogram file " + file.string() + ": element " + std::to_string(i) + " of \"" + member +
                     "\" is " + element.type_name() + ", not a number");
    }
    out.push_back(element.get<double>());
  }
  return out;
}

std::expected<std::vector<double>, std::string> member_numbers(const Json& top, const std::filesystem::path& file,
                                                               const std::string& member) {
  if (!top.is_object()) return std::vector<double>{};
  const Json* found = top.find(member);
  if (found == nullptr) return std::vector<double>{};
  return number_array(*found, file, member);
}

std::expected<std::vector<PrebuiltVariation>, std::string> variations(const Json& top,
                                                                      const std::filesystem::path& file) {
  std::vector<PrebuiltVariation> out;
  if (!top.is_object()) return out;
  const Json* systematics = top.find("systematics");
  if (systematics == nullptr || !systematics->is_object()) return out;
  for (const auto& [name, entry] : systematics->items()) {
    if (!entry.is_object() || !entry.contains("up") || !entry.contains("down")) continue;
    const std::string prefix = "systematics." + name + ".";
    auto up = number_array(entry["up"], file, prefix + "up");
    if (!up) return Failure(std::move(up.error()));
    auto down = number_array(entry["down"], file, prefix + "down");
    if (!down) return Failure(std::move(down.error()));
    out.push_back(PrebuiltVariation{name, std::move(*up), std::move(*down)});
  }
  return out;
}

// The fallback "{region}_data.json": an observation when its "data" member
// is an array, else none.
std::expected<void, std::string> read_data_file(const std::filesystem::path& path, const RegionBlock& region,
                                                LoadedHistograms& out) {
  auto top = read_json_file(path);
  if (!top) return Failure(std::move(top.error()));
  if (!top->is_object()) return {};
  const Json* found = top->find("data");
  if (found == nullptr || !found->is_array()) return {};
  auto data = number_array(*found, path, "data");
  if (!data) return Failure(std::move(data.error()));
  out.observations.push_back(pyhf::Observation{region.name, std::move(*data)});
  return {};
}

std::expected<void, std::string> read_sample_file(const std::filesystem::path& path, const RegionBlock& region,
                                                  const SampleBlock& sample, LoadedHistograms& out) {
  auto top = read_json_file(path);
  if (!top) return Failure(std::move(top.error()));
  auto nominal = member_numbers(*top, path, "nominal");
  if (!nominal) return Failure(std::move(nominal.error()));
  if (nominal->empty()) {
    return Failure("histogram file " + path.string() + ": no \"nominal\" bins (an array of at least one number)");
  }
  if (sample.data) {
    out.observations.push_back(pyhf::Observation{region.name, std::move(*nominal)});
    return {};
  }
  auto stat = member_numbers(*top, path, "stat_uncertainties");
  if (!stat) return Failure(std::move(stat.error()));
  auto systematics = variations(*top, path);
  if (!systematics) return Failure(std::move(systematics.error()));
  out.histograms.push_back(
      PrebuiltHistograms{region.name, sample.name, std::move(*nominal), std::move(*stat), std::move(*systematics)});
  return {};
}

}  // namespace

std::expected<LoadedHistograms, std::string> load_histogram_files(const CabinetryConfig& config,
                                                                  const std::filesystem::path& directory) {
  LoadedHistograms out;
  for (const auto& region : config.regions) {
    if (auto ok = check_name("region", region.name); !ok) return Failure(std::move(ok.error()));
    for (const auto& sample : config.samples) {
      if (auto ok = check_name("sample", sample.name); !ok) return Failure(std::move(ok.error()));
      const std::filesystem::path path = directory / (region.name + "_" + sample.name + ".json");
      std::expected<void, std::string> read;
      if (entry_exists(path)) {
        read = read_sample_file(path, region, sample, out);
      } else if (!sample.data) {
        return Failure("missing histogram file: " + path.string());
      } else {
        const std::filesystem::path data_path = directory / (region.name + "_data.json");
        if (entry_exists(data_path)) read = read_data_file(data_path, region, out);
      }
      if (!read) return Failure(std::move(read.error()));
    }
  }
  return out;
}

}  // namespace qx::translate::cabinetry
