// Checking an analysis specification into a plan; see spec_check.hpp.
#include "pipeline/spec_check.hpp"

#include <string>
#include <utility>

#include "core/number_text.hpp"
#include "pipeline/discover.hpp"
#include "pipeline/paths.hpp"
#include "pipeline/trex_text.hpp"

namespace qx::pipeline {

namespace fs = std::filesystem;

namespace {

// What resolving the input gives besides the input itself.
struct InputResolution {
  ResolvedInput input;
  // Where the later steps find the workspace. For an importing mode this is a path still to be
  // written, so its existence is not tested here.
  fs::path workspace_json;
};

// Called by the three importing modes. With the import switched off nothing would write the
// workspace that the later steps read, so the specification is refused before its paths are looked
// at.
Result<void> require_import(const config::AnalysisSpecV0& spec) {
  if (spec.execution.import.enabled) return {};
  return fail("execution.import.enabled must be true for mode=" + spec.inputs.mode + " (needs a workspace.json path)");
}

// Each importing branch checks in the same order: the mode's own section is present, the import is
// enabled, then the paths. The first failure is returned, so this order decides which message the
// user sees.
Result<InputResolution> resolve_input(const config::AnalysisSpecV0& spec, const fs::path& spec_dir) {
  const config::Inputs& in = spec.inputs;
  const std::string& mode = in.mode;
  // A lambda, so that output_json is resolved only by the branches that import; mode
  // workspace_json returns without it.
  const auto import_output = [&] { return resolve_spec_path(spec_dir, spec.execution.import.output_json); };

  if (mode == "workspace_json") {
    if (!in.workspace_json) return fail("inputs.workspace_json is required for mode=workspace_json");
    fs::path path = resolve_spec_path(spec_dir, in.workspace_json->path);
    if (!is_existing_file(path)) return fail(missing_file_text("workspace JSON", path));
    // The same path goes in twice: as the user's own file and as the workspace the steps read.
    // Preprocessing later replaces only the second.
    return InputResolution{WorkspaceJsonInput{path}, path};
  }
  if (mode == "histfactory_xml") {
    if (!in.histfactory) return fail("inputs.histfactory is required for mode=histfactory_xml");
    if (auto ok = require_import(spec); !ok) return std::unexpected(ok.error());
    const fs::path export_dir = resolve_spec_path(spec_dir, in.histfactory->export_dir);
    fs::path combination;
    // A combination.xml named beside export_dir has its paths relative to the
    // export's root, as exports for other tools are laid out (the role of
    // `import histfactory --basedir`); one found under export_dir, relative
    // to its own folder.
    fs::path base_dir;
    // A named combination_xml wins even if export_dir holds a combination.xml too, and there is no
    // search when the named file is missing. In the two other branches base_dir stays empty, which
    // stands for the XML's own folder.
    if (in.histfactory->combination_xml) {
      combination = resolve_spec_path(spec_dir, *in.histfactory->combination_xml);
      base_dir = export_dir;
    } else if (fs::path direct = export_dir / "combination.xml"; is_existing_file(direct)) {
      combination = std::move(direct);
    } else {
      // Reached only when export_dir has no combination.xml directly inside it. A failed search is
      // passed on with its own message.
      auto found = discover_combination_xml(export_dir);
      if (!found) return std::unexpected(found.error());
      combination = std::move(*found);
    }
    // Needed above all for a named combination_xml, which has not been tested up to here.
    if (!is_existing_file(combination)) return fail("histfactory combination.xml not found: " + display(combination));
    return InputResolution{
        HistfactoryXmlInput{std::move(combination), std::move(base_dir), in.histfactory->measurement},
        import_output()};
  }
  if (mode == "trex_config_txt") {
    if (!in.trex_config_txt) return fail("inputs.trex_config_txt is required for mode=trex_config_txt");
    if (auto ok = require_import(spec); !ok) return std::unexpected(ok.error());
    fs::path config_path = resolve_spec_path(spec_dir, in.trex_config_txt->config_path);
    // Without a base_dir the folder of the configuration file is used: for /w/cfg/a.txt the ROOT
    // paths are taken against /w/cfg.
    fs::path base_dir = in.trex_config_txt->base_dir ? resolve_spec_path(spec_dir, *in.trex_config_txt->base_dir)
                                                     : parent_or_dot(config_path);
    return InputResolution{TrexConfigTxtInput{std::move(config_path), std::move(base_dir)}, import_output()};
  }
  if (mode == "trex_config_yaml") {
    if (!in.trex_config_yaml) return fail("inputs.trex_config_yaml is required for mode=trex_config_yaml");
    if (auto ok = require_import(spec); !ok) return std::unexpected(ok.error());
    // The YAML form has no configuration file of its own, so the specification's directory is the
    // default here.
    fs::path base_dir =
        in.trex_config_yaml->base_dir ? resolve_spec_path(spec_dir, *in.trex_config_yaml->base_dir) : spec_dir;
    // Converted while checking, so that mistakes in the YAML form are reported before any step
    // starts. The paths inside the text stay as written; base_dir travels beside them for the
    // importer.
    auto text = trex_yaml_to_config_text(*in.trex_config_yaml);
    if (!text) return std::unexpected(text.error());
    return InputResolution{TrexConfigYamlInput{std::move(*text), std::move(base_dir)}, import_output()};
  }
  // The mode is compared exactly, so a different case or stray white space also ends here.
  return fail("unknown inputs.mode: " + mode);
}

// An absent path stays absent, so the plan can still tell "not asked for" from a path.
std::optional<fs::path> resolve_optional(const fs::path& spec_dir, const std::optional<fs::path>& path) {
  if (!path) return std::nullopt;
  return resolve_spec_path(spec_dir, *path);
}

// Needs the input already resolved, since a run that imports HistFactory XML can lend its
// combination.xml to the report.
Result<ReportPlan> report_plan(const config::AnalysisSpecV0& spec, const fs::path& spec_dir,
                               const ResolvedInput& input) {
  const config::ReportStep& report = spec.execution.report;
  const config::RenderStep& render = report.render;
  ReportPlan plan;
  plan.out_dir = resolve_spec_path(spec_dir, report.out_dir);
  if (report.histfactory_xml) {
    plan.histfactory_xml = resolve_spec_path(spec_dir, *report.histfactory_xml);
    // An export the run imports has its paths taken as the import takes
    // them: against export_dir when combination_xml names the file.
    if (const auto* xml = std::get_if<HistfactoryXmlInput>(&input)) plan.histfactory_base_dir = xml->base_dir;
  } else if (const auto* xml = std::get_if<HistfactoryXmlInput>(&input)) {
    // XML and base directory are taken together, so the report resolves the relative paths as the
    // import does.
    plan.histfactory_xml = xml->combination_xml;
    plan.histfactory_base_dir = xml->base_dir;
  } else {
    return fail("execution.report.histfactory_xml is required when inputs.mode=" + spec.inputs.mode +
                " (bin edges extraction needs combination.xml)");
  }
  // Tests whichever XML was chosen above; one named in the report section has not been tested
  // before.
  if (!is_existing_file(plan.histfactory_xml))
    return fail(missing_file_text("report histfactory_xml", plan.histfactory_xml));
  plan.pdf = resolve_optional(spec_dir, render.pdf);
  plan.svg_dir = resolve_optional(spec_dir, render.svg_dir);
  plan.python = resolve_optional(spec_dir, render.python);
  plan.label_status = render.label_status;
  plan.band_hatch = render.band_hatch;
  plan.palette = render.palette;
  plan.uncertainty_grouping = report.uncertainty_grouping;
  plan.sqrt_s_tev = render.sqrt_s_tev;
  plan.overwrite = report.overwrite;
  plan.include_covariance = report.include_covariance;
  plan.skip_uncertainty = report.skip_uncertainty;
  plan.render_enabled = render.enabled;
  plan.show_mc_band = render.show_mc_band;
  plan.show_stat_band = render.show_stat_band;
  return plan;
}

}  // namespace

// The input is resolved first because the report and the preprocessing build on it. Preprocessing
// comes last because it may replace the plan's workspace path.
Result<AnalysisPlan> check_analysis_spec(const config::AnalysisSpecV0& spec, const fs::path& spec_path) {
  if (spec.schema_version != config::kAnalysisSpecSchemaVersion) {
    return fail("unsupported schema_version for analysis spec: got=" + spec.schema_version +
                " expected=" + std::string(config::kAnalysisSpecSchemaVersion));
  }
  const fs::path spec_dir = spec_dir_of(spec_path);
  const config::Execution& exec = spec.execution;

  auto resolved = resolve_input(spec, spec_dir);
  if (!resolved) return std::unexpected(resolved.error());
  AnalysisPlan plan;
  // Zero is accepted and becomes 1, which keeps the plan's rule of at least one thread.
  plan.threads = exec.determinism.threads == 0 ? 1 : exec.determinism.threads;
  plan.workspace_json = std::move(resolved->workspace_json);
  plan.input = std::move(resolved->input);

  if (exec.fit.enabled) plan.fit_json = resolve_spec_path(spec_dir, exec.fit.output_json);

  if (exec.profile_scan.enabled) {
    // Tested before the ends, so a scan with 1 point and equal ends is reported for its points.
    if (exec.profile_scan.points < 2) return fail("execution.profile_scan.points must be >= 2");
    // Only exactly equal ends are refused. A start above the stop, such as 2 to 0, passes and is
    // planned as given.
    if (exec.profile_scan.start == exec.profile_scan.stop) {
      return fail("execution.profile_scan.start and stop are both " + core::format_shortest(exec.profile_scan.start) +
                  ": the scan would repeat one point; give two different ends");
    }
    plan.profile_scan = ScanPlan{resolve_spec_path(spec_dir, exec.profile_scan.output_json), exec.profile_scan.start,
                                 exec.profile_scan.stop, exec.profile_scan.points};
  }

  if (exec.report.enabled) {
    auto report = report_plan(spec, spec_dir, plan.input);
    if (!report) return std::unexpected(report.error());
    plan.report = std::move(*report);
  }

  if (exec.preprocessing && exec.preprocessing->enabled) {
    // The user's workspace is never rewritten: the module is given a copy
    // in the run's own output, where an import would write the workspace.
    std::optional<fs::path> copy_from;
    // Non-null only in mode workspace_json. The pointer leads into plan.input, so assigning
    // plan.workspace_json below does not disturb it.
    if (const fs::path* input = plan.input_workspace()) {
      copy_from = *input;
      // This mode does not go through require_import, so output_json is used here even when the
      // import step is disabled.
      plan.workspace_json = resolve_spec_path(spec_dir, exec.import.output_json);
    }
    // Must follow the replacement above: the configuration file is placed beside the final
    // workspace. With a copy at out/ws.json it becomes out/_preprocess_config.json, not a file in
    // the user's input folder.
    plan.preprocess =
        PreprocessPlan{parent_or_dot(plan.workspace_json) / "_preprocess_config.json",
                       resolve_optional(spec_dir, exec.preprocessing->provenance_json), std::move(copy_from)};
  }
  return plan;
}

fs::path resolve_baseline_dir(const config::BaselineCompareGate& gate, const fs::path& spec_path) {
  return resolve_spec_path(spec_dir_of(spec_path), gate.baseline_dir);
}

// Takes the gate to be enabled and tests only that the manifest exists, not what it holds.
Result<fs::path> checked_baseline_manifest(const config::BaselineCompareGate& gate, const fs::path& spec_path) {
  fs::path manifest = resolve_baseline_dir(gate, spec_path) / kBaselineManifestName;
  if (!is_existing_file(manifest)) {
    return fail("analysis spec baseline_compare gate is enabled, but manifest is missing: " + display(manifest));
  }
  return manifest;
}

}  // namespace qx::pipeline
