// Record declarations of the analysis specification; see analysis_spec.hpp.
#include "config/analysis_spec.hpp"

#include <algorithm>
#include <iterator>
#include <string_view>

#include "core/nearest_name.hpp"

namespace qx::config {

namespace yaml = core::yaml;

// Describes how the YAML of an analysis specification fills its structs. Each yaml_describe
// overload ties the keys of one struct to its members, and AnalysisSpecV0::from_yaml hands the
// text to read_document for the outermost type. The Tag argument is unnamed and serves only to
// select the overload. Each record is a function-local static, built on the first call and kept,
// so the returned reference stays valid. The input mode is the one key with a custom reader that
// checks its value.
const yaml::Record<AnalysisMeta>& yaml_describe(yaml::Tag<AnalysisMeta>) {
  static const auto r = yaml::record<AnalysisMeta>("struct AnalysisMeta")
                            .field("name", &AnalysisMeta::name)
                            .field("description", &AnalysisMeta::description)
                            .field("tags", &AnalysisMeta::tags, yaml::defaulted);
  return r;
}

const yaml::Record<HistfactoryInputs>& yaml_describe(yaml::Tag<HistfactoryInputs>) {
  static const auto r = yaml::record<HistfactoryInputs>("struct HistfactoryInputs")
                            .field("export_dir", &HistfactoryInputs::export_dir)
                            .field("combination_xml", &HistfactoryInputs::combination_xml)
                            .field("measurement", &HistfactoryInputs::measurement);
  return r;
}

const yaml::Record<TrexConfigTxtInputs>& yaml_describe(yaml::Tag<TrexConfigTxtInputs>) {
  static const auto r = yaml::record<TrexConfigTxtInputs>("struct TrexConfigTxtInputs")
                            .field("config_path", &TrexConfigTxtInputs::config_path)
                            .field("base_dir", &TrexConfigTxtInputs::base_dir);
  return r;
}

const yaml::Record<WorkspaceJsonInputs>& yaml_describe(yaml::Tag<WorkspaceJsonInputs>) {
  static const auto r =
      yaml::record<WorkspaceJsonInputs>("struct WorkspaceJsonInputs").field("path", &WorkspaceJsonInputs::path);
  return r;
}

namespace {

// The input modes a specification may name; another would be refused only
// once the steps are planned, without its place in the document.
constexpr std::string_view kInputModes[] = {"workspace_json", "histfactory_xml", "trex_config_txt", "trex_config_yaml"};

bool read_mode(yaml::Reader& r, const yaml::Node& n, Inputs& out) {
  // A false from read_value is passed on without a further r.fail; only a name that was read but
  // is not in the list gets its own message below.
  if (!yaml::read_value(r, n, out.mode)) return false;
  // The match is exact and case-sensitive: trex_config_txt passes, TREX_CONFIG_TXT does not.
  if (std::find(std::begin(kInputModes), std::end(kInputModes), out.mode) != std::end(kInputModes)) return true;
  // At this point out.mode already holds the refused text. The failure is tied to node n, and the
  // message is built from that text and the full list of modes.
  return r.fail(n, core::unknown_name_message("input mode", out.mode, kInputModes));
}

}  // namespace

// The mode histfactory_xml goes with the key histfactory; the other three modes share the name of
// their key. The four blocks are optional members and the record does not compare them with the
// mode, so code that uses the result must still check that the block it needs is present.
const yaml::Record<Inputs>& yaml_describe(yaml::Tag<Inputs>) {
  static const auto r = yaml::record<Inputs>("struct Inputs")
                            .custom("mode", yaml::Presence::Required, &read_mode)
                            .field("histfactory", &Inputs::histfactory)
                            .field("trex_config_txt", &Inputs::trex_config_txt)
                            .field("trex_config_yaml", &Inputs::trex_config_yaml)
                            .field("workspace_json", &Inputs::workspace_json);
  return r;
}

// The record sets no condition between its keys: baseline_dir and max_slowdown are declared the
// same way whether enabled is true or false.
const yaml::Record<BaselineCompareGate>& yaml_describe(yaml::Tag<BaselineCompareGate>) {
  static const auto r = yaml::record<BaselineCompareGate>("struct BaselineCompareGate")
                            .field("enabled", &BaselineCompareGate::enabled)
                            .field("baseline_dir", &BaselineCompareGate::baseline_dir)
                            .field("require_same_host", &BaselineCompareGate::require_same_host)
                            .field("max_slowdown", &BaselineCompareGate::max_slowdown);
  return r;
}

const yaml::Record<Gates>& yaml_describe(yaml::Tag<Gates>) {
  static const auto r = yaml::record<Gates>("struct Gates").field("baseline_compare", &Gates::baseline_compare);
  return r;
}

// The key $schema fills the member schema, the one place here where key and member names differ.
// The text of schema_version is stored as read; this record does not compare it with
// kAnalysisSpecSchemaVersion.
const yaml::Record<AnalysisSpecV0>& yaml_describe(yaml::Tag<AnalysisSpecV0>) {
  static const auto r = yaml::record<AnalysisSpecV0>("struct AnalysisSpecV0")
                            .field("$schema", &AnalysisSpecV0::schema)
                            .field("schema_version", &AnalysisSpecV0::schema_version)
                            .field("analysis", &AnalysisSpecV0::analysis)
                            .field("inputs", &AnalysisSpecV0::inputs)
                            .field("execution", &AnalysisSpecV0::execution)
                            .field("gates", &AnalysisSpecV0::gates);
  return r;
}

yaml::ReadResult<AnalysisSpecV0> AnalysisSpecV0::from_yaml(std::string_view text) {
  return yaml::read_document<AnalysisSpecV0>(text);
}

}  // namespace qx::config
