// The generated analysis specification; see trex_analysis_spec.hpp.
#include "cli/documents/trex_analysis_spec.hpp"

#include <nlohmann/json.hpp>

#include "core/text_utf8.hpp"

namespace qx::cli::documents {

std::string trex_config_stem(const std::filesystem::path& config) {
  const std::filesystem::path name = config.filename();
  if (name.empty() || name == "." || name == "..") return "trex_config";
  std::string stem = name.stem().string();
  if (stem.empty() || !core::is_well_formed_utf8(stem)) return "trex_config";
  return stem;
}

nlohmann::json trex_config_analysis_spec(std::string_view stem_view, std::string_view config_path,
                                         const std::optional<std::string>& base_dir) {
  using nlohmann::json;
  const std::string stem(stem_view);
  json render = {
      {"band_hatch", "////"}, {"enabled", false},   {"label_status", "Internal"}, {"palette", "hep2026"},
      {"pdf", nullptr},       {"python", nullptr},  {"show_mc_band", true},       {"show_stat_band", true},
      {"sqrt_s_tev", 13.0},   {"svg_dir", nullptr},
  };
  json report = {
      {"enabled", false},
      {"histfactory_xml", nullptr},
      {"include_covariance", false},
      {"out_dir", "tmp/" + stem + "_report"},
      {"overwrite", false},
      {"render", std::move(render)},
      {"skip_uncertainty", true},
      {"uncertainty_grouping", "prefix_1"},
  };
  json execution = {
      {"determinism", {{"threads", 1}}},
      {"fit", {{"enabled", false}, {"output_json", "tmp/" + stem + "_fit.json"}}},
      {"import", {{"enabled", true}, {"output_json", "tmp/" + stem + "_workspace.json"}}},
      {"profile_scan",
       {{"enabled", false},
        {"output_json", "tmp/" + stem + "_scan.json"},
        {"points", 21},
        {"start", 0.0},
        {"stop", 5.0}}},
      {"report", std::move(report)},
  };
  json inputs = {
      {"mode", "trex_config_txt"},
      {"trex_config_txt",
       {{"base_dir", base_dir ? json(*base_dir) : json(nullptr)}, {"config_path", std::string(config_path)}}},
  };
  return {
      {"$schema", std::string(kSchemaHost) + "/schemas/trex/analysis_spec_v0.schema.json"},
      {"analysis",
       {{"description", "Generated from `tarvelin import trex-config`."},
        {"name", "TREx Config (" + stem + ")"},
        {"tags", json::array({"trex-config", "generated"})}}},
      {"execution", std::move(execution)},
      {"gates",
       {{"baseline_compare",
         {{"baseline_dir", "tmp/baselines"}, {"enabled", false}, {"max_slowdown", 1.3}, {"require_same_host", true}}}}},
      {"inputs", std::move(inputs)},
      {"schema_version", "trex_analysis_spec_v0"},
  };
}

}  // namespace qx::cli::documents
