// The legacy run configuration: one flat record of 18 keys that names a
// HistFactory export, an output directory and the report settings of a run.
// Written as YAML, or as JSON (an object, or an array of the values in
// declaration order) when the file's extension says so. Both readers check
// shapes and types only, with the same keys, presence rules and defaults;
// paths are kept as written (relative to the working directory).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "config/config_error.hpp"
#include "core/yaml/record.hpp"

namespace qx::config {

// Fields in declaration order: the order of the JSON array form and of the
// search for missing required keys.
struct RunConfig {
  std::filesystem::path histfactory_xml;
  std::filesystem::path out_dir;
  bool overwrite = false;
  std::uint64_t threads = 1;
  bool deterministic = false;
  bool include_covariance = false;
  bool skip_uncertainty = false;
  std::string uncertainty_grouping = "prefix_1";
  bool render = false;
  std::optional<std::filesystem::path> pdf;
  std::optional<std::filesystem::path> svg_dir;
  std::optional<std::filesystem::path> python;
  std::string label_status = "Internal";
  // Absent or null: the report's pages state no energy.
  std::optional<double> sqrt_s_tev;
  bool show_mc_band = true;
  bool show_stat_band = true;
  std::string band_hatch = "////";
  std::string palette = "hep2026";

  // Reads the single YAML document of `text`.
  static core::yaml::ReadResult<RunConfig> from_yaml(std::string_view text);
  // Reads JSON text: one object or array, then only white space.
  static core::CoreResult<RunConfig> from_json(std::string_view bytes);
};

// Whether a configuration path names a JSON file: its final component has an
// extension (text after the last dot, where a dot that is the component's
// first character does not count) that is "json" in any ASCII letter case.
bool has_json_extension(const std::filesystem::path& path);

// Reads the file whole, then as JSON or YAML by its extension.
ConfigResult<RunConfig> read_run_config(const std::filesystem::path& path);

const core::yaml::Record<RunConfig>& yaml_describe(core::yaml::Tag<RunConfig>);

}  // namespace qx::config
