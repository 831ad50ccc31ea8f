// The generated analysis specification; see trex_analysis_spec.hpp.
#include "cli/documents/trex_analysis_spec.hpp"

#include "core/text_utf8.hpp"

namespace qx::cli::documents {

// The name ends up inside output paths and the analysis name, so it must never be empty. A path
// ending in a slash has an empty filename, and "." and ".." would pass through stem() unchanged,
// hence the fallback for all three.
std::string trex_config_stem(const std::filesystem::path& config) {
  const std::filesystem::path name = config.filename();
  if (name.empty() || name == "." || name == "..") return "trex_config";
  std::string stem = name.stem().string();
  // File names may hold arbitrary bytes on some platforms, whereas the stem goes into JSON and
  // YAML text; a malformed one is replaced whole, not repaired.
  if (stem.empty() || !core::is_well_formed_utf8(stem)) return "trex_config";
  return stem;
}

// Assembles the tree from the inside out, moving each finished part into its parent, and touches
// no files. The stem only shapes names: "my.fit" gives tmp/my.fit_workspace.json and the name
// "TREx Config (my.fit)".
core::json::Value trex_config_analysis_spec(std::string_view stem_view, std::string_view config_path,
                                            const std::optional<std::string>& base_dir) {
  using core::json::Value;
  const std::string stem(stem_view);
  Value render = Value::object({
      {"band_hatch", "////"},
      {"enabled", false},
      {"label_status", "Internal"},
      {"palette", "hep2026"},
      {"pdf", nullptr},
      {"python", nullptr},
      {"show_mc_band", true},
      {"show_stat_band", true},
      {"sqrt_s_tev", nullptr},  // the configuration states no energy
      {"svg_dir", nullptr},
  });
  // The report and the rendering nested in it carry separate `enabled` flags, both off.
  Value report = Value::object({
      {"enabled", false},
      {"histfactory_xml", nullptr},
      {"include_covariance", false},
      {"out_dir", "tmp/" + stem + "_report"},
      {"overwrite", false},
      {"render", std::move(render)},
      {"skip_uncertainty", true},
      {"uncertainty_grouping", "prefix_1"},
  });
  // Output paths depend on the stem alone, so a/fit.config and b/fit.config both name
  // tmp/fit_workspace.json. The scan's 21 points from 0 to 5 lie 0.25 apart when both ends are
  // counted.
  Value execution = Value::object({
      {"determinism", Value::object({{"threads", 1}})},
      {"fit", Value::object({{"enabled", false}, {"output_json", "tmp/" + stem + "_fit.json"}})},
      {"import", Value::object({{"enabled", true}, {"output_json", "tmp/" + stem + "_workspace.json"}})},
      {"profile_scan", Value::object({{"enabled", false},
                                      {"output_json", "tmp/" + stem + "_scan.json"},
                                      {"points", 21},
                                      {"start", 0.0},
                                      {"stop", 5.0}})},
      {"report", std::move(report)},
  });
  // `mode` repeats the name of the sibling key that holds its settings, so the two change
  // together. An empty base_dir that was given stays an empty string; only an absent one becomes
  // null.
  Value inputs = Value::object({
      {"mode", "trex_config_txt"},
      {"trex_config_txt", Value::object({{"base_dir", base_dir ? Value(*base_dir) : Value(nullptr)},
                                         {"config_path", std::string(config_path)}})},
  });
  // The format version appears both in the `$schema` path and in `schema_version`; a new version
  // has to change both.
  return Value::object({
      {"$schema", std::string(kSchemaHost) + "/schemas/trex/analysis_spec_v0.schema.json"},
      {"analysis", Value::object({{"description", "Generated from `tarvelin import trex-config`."},
                                  {"name", "TREx Config (" + stem + ")"},
                                  {"tags", Value::array({"trex-config", "generated"})}})},
      {"execution", std::move(execution)},
      {"gates", Value::object({{"baseline_compare", Value::object({{"baseline_dir", "tmp/baselines"},
                                                                   {"enabled", false},
                                                                   {"max_slowdown", 1.3},
                                                                   {"require_same_host", true}})}})},
      {"inputs", std::move(inputs)},
      {"schema_version", "trex_analysis_spec_v0"},
  });
}

}  // namespace qx::cli::documents
