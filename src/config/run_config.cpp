// The legacy run configuration's two readers, declared from one field list
// (core/records/description.hpp); see run_config.hpp.
#include "config/run_config.hpp"

#include <optional>
#include <span>

#include "core/files.hpp"
#include "core/json/document.hpp"
#include "core/nearest_name.hpp"
#include "core/report_names.hpp"
#include "core/text_utf8.hpp"

namespace qx::config {

namespace json = core::json;
namespace yaml = core::yaml;

namespace {

// The 18 fields in declaration order. Every field but the first two keeps
// the value RunConfig{} starts with when absent.
const auto& run_config_fields() {
  using core::records::defaulted;
  // Built once, on the first call, and then shared by the JSON and the YAML record, which is what
  // keeps the two formats alike. A new member of RunConfig is read from neither format until it
  // has an entry here. An entry put in the middle shifts the later values of the JSON array form;
  // for example, one placed before "overwrite" would move that value from the third position to
  // the fourth.
  static const auto d = core::records::describe<RunConfig>("struct RunConfig")
                            .field("histfactory_xml", &RunConfig::histfactory_xml)
                            .field("out_dir", &RunConfig::out_dir)
                            .field("overwrite", &RunConfig::overwrite, defaulted)
                            .count("threads", &RunConfig::threads, defaulted)
                            .field("deterministic", &RunConfig::deterministic, defaulted)
                            .field("include_covariance", &RunConfig::include_covariance, defaulted)
                            .field("skip_uncertainty", &RunConfig::skip_uncertainty, defaulted)
                            .field("uncertainty_grouping", &RunConfig::uncertainty_grouping, defaulted)
                            .field("render", &RunConfig::render, defaulted)
                            .field("pdf", &RunConfig::pdf, defaulted)
                            .field("svg_dir", &RunConfig::svg_dir, defaulted)
                            .field("python", &RunConfig::python, defaulted)
                            .field("label_status", &RunConfig::label_status, defaulted)
                            .field("sqrt_s_tev", &RunConfig::sqrt_s_tev, defaulted)
                            .field("show_mc_band", &RunConfig::show_mc_band, defaulted)
                            .field("show_stat_band", &RunConfig::show_stat_band, defaulted)
                            .field("band_hatch", &RunConfig::band_hatch, defaulted)
                            .field("palette", &RunConfig::palette, defaulted);
  return d;
}

bool is_ascii_json(std::string_view ext) {
  // The length test comes first because the loop below indexes four characters of ext without a
  // further check.
  if (ext.size() != 4) return false;
  for (std::size_t i = 0; i < 4; ++i) {
    char c = ext[i];
    // Only the letters A to Z are folded, by arithmetic and without the locale: 'J' is 74, and 74
    // - 65 + 97 gives 106, 'j'.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != "json"[i]) return false;
  }
  return true;
}

// The palette and the uncertainty grouping name one of a closed list
// (core/report_names.hpp): another name would draw in the default palette,
// or be grouped by the first policy and recorded under its own name.
ConfigResult<RunConfig> with_known_names(RunConfig config) {
  // Gives the error for a name outside the list, or nullopt when the name is known. The key is put
  // in front of the message, as in "palette: ...", so that the user can tell which setting to
  // correct.
  const auto check = [](std::span<const std::string_view> known, const std::string& name, std::string_view key,
                        std::string_view what) -> std::optional<ConfigError> {
    auto slip = core::unknown_name_among(what, name, known);
    if (!slip) return std::nullopt;
    return ConfigError::json(core::JsonError{std::string(key) + ": " + *slip});
  };
  // The palette is checked first, so a file with two wrong names reports only the palette. Values
  // left at their defaults pass through the same checks, so "hep2026" and "prefix_1" have to stay
  // in the lists, or a file without these keys would be refused.
  if (auto e = check(core::kPaletteNames, config.palette, "palette", "palette")) return std::unexpected(std::move(*e));
  if (auto e = check(core::kUncertaintyGroupings, config.uncertainty_grouping, "uncertainty_grouping",
                     "uncertainty grouping")) {
    return std::unexpected(std::move(*e));
  }
  return config;
}

}  // namespace

const json::Record<RunConfig>& json_describe(json::Tag<RunConfig>) {
  static const auto r = json::record(run_config_fields());
  return r;
}

const yaml::Record<RunConfig>& yaml_describe(yaml::Tag<RunConfig>) {
  static const auto r = yaml::record(run_config_fields());
  return r;
}

// Neither this reader nor from_json checks the palette and grouping names. Only read_run_config
// adds that step, so a caller that parses text directly gets the names as written.
yaml::ReadResult<RunConfig> RunConfig::from_yaml(std::string_view text) { return yaml::read_document<RunConfig>(text); }

core::CoreResult<RunConfig> RunConfig::from_json(std::string_view bytes) {
  return json::from_json_bytes<RunConfig>(bytes);
}

bool has_json_extension(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  if (name.empty() || name == "..") return false;
  const std::size_t dot = name.rfind('.');
  // For "run.config.JSON" the last dot is at 10 and the extension is "JSON", which counts as JSON.
  // For ".json" the dot is at 0, so the file has no extension and is read as YAML.
  if (dot == std::string::npos || dot == 0) return false;
  const std::string_view ext = std::string_view(name).substr(dot + 1);
  return core::is_well_formed_utf8(ext) && is_ascii_json(ext);
}

ConfigResult<RunConfig> read_run_config(const std::filesystem::path& path) {
  auto bytes = core::read_file_bytes(path);
  if (!bytes) return std::unexpected(ConfigError::from_core(bytes.error()));
  const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  // The two branches differ in how they wrap an error, because the JSON reader gives a core error
  // and the YAML reader its own type. Both end in with_known_names, so the closed lists hold for
  // either format.
  if (has_json_extension(path)) {
    auto config = RunConfig::from_json(text);
    if (!config) return std::unexpected(ConfigError::from_core(config.error()));
    return with_known_names(std::move(*config));
  }
  auto config = RunConfig::from_yaml(text);
  if (!config) return std::unexpected(ConfigError::yaml(std::move(config.error())));
  return with_known_names(std::move(*config));
}

}  // namespace qx::config
