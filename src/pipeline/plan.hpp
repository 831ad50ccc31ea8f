// The plan of a specification run: what check_analysis_spec
// (pipeline/spec_check.hpp) makes of an analysis specification once its
// values are checked and its paths resolved. `run` executes it, `validate`
// shows its outline, the run bundle records it. The plan owns every path and
// text; nothing refers back to the specification.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

namespace qx::pipeline {

struct HistfactoryXmlInput {
  std::filesystem::path combination_xml;  // an existing file
  // The export's root (inputs.histfactory.export_dir, when combination_xml
  // is given): the relative paths in the XML are taken against it, as
  // `import histfactory --basedir` takes them. Empty: against the XML's own
  // folder (a combination.xml found under export_dir).
  std::filesystem::path base_dir{};
  // The measurement to fit (inputs.histfactory.measurement), the only one
  // the run's workspace keeps; blank: all are kept, the XML's first is fitted.
  std::string measurement{};
};

struct TrexConfigTxtInput {
  std::filesystem::path config_path;  // not checked here; the import reads it
  std::filesystem::path base_dir;     // the importer resolves ROOT paths against it
};

struct TrexConfigYamlInput {
  std::string config_text;  // TREx text made from the YAML form
  std::filesystem::path base_dir;
};

// The user's own workspace file. The steps read the plan's workspace_json:
// this file, or, with preprocessing, the copy that preprocessing makes.
struct WorkspaceJsonInput {
  std::filesystem::path path;
};

// One alternative per inputs.mode, in the order histfactory_xml,
// trex_config_txt, trex_config_yaml, workspace_json.
using ResolvedInput = std::variant<HistfactoryXmlInput, TrexConfigTxtInput, TrexConfigYamlInput, WorkspaceJsonInput>;

struct ScanPlan {
  std::filesystem::path scan_json;
  double start = 0.0;
  double stop = 0.0;
  std::uint64_t points = 2;  // at least 2
};

struct ReportPlan {
  std::filesystem::path histfactory_xml;  // an existing file: bin edges
  // Where its relative paths are taken from: the input's base_dir in input
  // mode histfactory_xml (export_dir when combination_xml is given), as the
  // import takes them; empty (the XML's folder) otherwise.
  std::filesystem::path histfactory_base_dir{};
  std::filesystem::path out_dir;
  std::optional<std::filesystem::path> pdf;
  std::optional<std::filesystem::path> svg_dir;
  std::optional<std::filesystem::path> python;
  std::string label_status;
  std::string band_hatch;
  std::string palette;
  std::string uncertainty_grouping;
  std::optional<double> sqrt_s_tev;  // none: the pages state no energy
  bool overwrite = false;
  bool include_covariance = false;
  bool skip_uncertainty = false;
  bool render_enabled = false;
  bool show_mc_band = true;
  bool show_stat_band = true;
};

struct PreprocessPlan {
  std::filesystem::path config_json;  // "_preprocess_config.json" beside the workspace
  std::optional<std::filesystem::path> provenance_json;
  // Mode workspace_json: the user's workspace, copied to the plan's
  // workspace_json (execution.import.output_json) before the module
  // preprocesses the copy; the user's file is only read. None in the other
  // modes, where the module preprocesses the imported workspace in place.
  std::optional<std::filesystem::path> copy_from;
};

struct AnalysisPlan {
  std::uint64_t threads = 1;  // at least 1
  // The workspace the steps after the import read. Mode workspace_json: the
  // existing input workspace, or with preprocessing the copy made of it at
  // execution.import.output_json; else where the import step writes it.
  std::filesystem::path workspace_json;
  ResolvedInput input;
  std::optional<std::filesystem::path> fit_json;
  std::optional<ScanPlan> profile_scan;
  std::optional<ReportPlan> report;
  std::optional<PreprocessPlan> preprocess;

  bool imports() const { return !std::holds_alternative<WorkspaceJsonInput>(input); }
  // Mode workspace_json: the user's own file; none in the other modes.
  const std::filesystem::path* input_workspace() const {
    const auto* in = std::get_if<WorkspaceJsonInput>(&input);
    return in != nullptr ? &in->path : nullptr;
  }
};

}  // namespace qx::pipeline
