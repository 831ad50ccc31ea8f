// The analysis specification ("trex_analysis_spec_v0"): one YAML document
// that says where the workspace of a run comes from (`inputs`), how the run
// pipeline imports, preprocesses, fits, scans and reports (`execution`,
// config/execution.hpp) and which gates follow (`gates`). Read by the YAML
// record kit (core/yaml/record.hpp): shapes and types only; the run pipeline
// checks the values and resolves the paths against the directory of the
// specification file.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/execution.hpp"
#include "config/trex_yaml.hpp"
#include "core/yaml/record.hpp"

namespace qx::config {

// The schema version that marks a document as an analysis specification.
inline constexpr std::string_view kAnalysisSpecSchemaVersion = "trex_analysis_spec_v0";

struct AnalysisMeta {
  std::string name;
  std::string description;
  std::vector<std::string> tags;
};

struct HistfactoryInputs {
  std::filesystem::path export_dir;
  std::optional<std::filesystem::path> combination_xml;  // none: found under export_dir
  std::string measurement;
};

struct TrexConfigTxtInputs {
  std::filesystem::path config_path;
  std::optional<std::filesystem::path> base_dir;  // none: the configuration's directory
};

struct WorkspaceJsonInputs {
  std::filesystem::path path;
};

struct Inputs {
  std::string mode;  // histfactory_xml, trex_config_txt, trex_config_yaml or workspace_json
  std::optional<HistfactoryInputs> histfactory;
  std::optional<TrexConfigTxtInputs> trex_config_txt;
  std::optional<TrexConfigYamlInputs> trex_config_yaml;
  std::optional<WorkspaceJsonInputs> workspace_json;
};

struct BaselineCompareGate {
  bool enabled = false;
  std::filesystem::path baseline_dir;
  bool require_same_host = false;
  double max_slowdown = 0.0;
};

struct Gates {
  BaselineCompareGate baseline_compare;
};

struct AnalysisSpecV0 {
  std::optional<std::string> schema;  // the `$schema` key, read and otherwise ignored
  std::string schema_version;
  AnalysisMeta analysis;
  Inputs inputs;
  Execution execution;
  Gates gates;

  // Reads the single document of `text` as a specification; the first
  // failure, with the path and position of its node, and no partial record.
  static core::yaml::ReadResult<AnalysisSpecV0> from_yaml(std::string_view text);
};

const core::yaml::Record<AnalysisMeta>& yaml_describe(core::yaml::Tag<AnalysisMeta>);
const core::yaml::Record<HistfactoryInputs>& yaml_describe(core::yaml::Tag<HistfactoryInputs>);
const core::yaml::Record<TrexConfigTxtInputs>& yaml_describe(core::yaml::Tag<TrexConfigTxtInputs>);
const core::yaml::Record<WorkspaceJsonInputs>& yaml_describe(core::yaml::Tag<WorkspaceJsonInputs>);
const core::yaml::Record<Inputs>& yaml_describe(core::yaml::Tag<Inputs>);
const core::yaml::Record<BaselineCompareGate>& yaml_describe(core::yaml::Tag<BaselineCompareGate>);
const core::yaml::Record<Gates>& yaml_describe(core::yaml::Tag<Gates>);
const core::yaml::Record<AnalysisSpecV0>& yaml_describe(core::yaml::Tag<AnalysisSpecV0>);

}  // namespace qx::config
