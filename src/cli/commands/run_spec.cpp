// The specification workflow of `run`: the plan of check_analysis_spec
// carried out step by step (import, preprocessing, fit, profile scan,
// report), then the baseline comparison gate, the run bundle and the
// summary. Every path comes from the plan, resolved against the
// specification's directory; each step runs only after the previous one has
// succeeded, and what earlier steps wrote stays when a later one fails.
#include <algorithm>
#include <system_error>

#include "cli/commands/binned.hpp"
#include "cli/commands/report.hpp"
#include "cli/commands/run_steps.hpp"
#include "cli/support/run_bundle/run_bundle.hpp"
#include "core/files.hpp"
#include "core/landing_path.hpp"
#include "core/log.hpp"
#include "pipeline/baseline_gate.hpp"
#include "pipeline/documents.hpp"
#include "pipeline/paths.hpp"
#include "pipeline/spec_check.hpp"
#include "pipeline/spec_names.hpp"
#include "translate/histfactory/histograms.hpp"
#include "translate/histfactory/import.hpp"
#include "translate/trex/assembly.hpp"

namespace qx::cli::commands::run_steps {

namespace fs = std::filesystem;

ReportInputs spec_report_inputs(const config::AnalysisSpecV0& spec, const pipeline::AnalysisPlan& plan,
                                bool interp_root) {
  ReportInputs in = report_plan_inputs(plan);
  in.interp_root = interp_root;
  in.blind_regions = spec.execution.report.blind_regions;
  // A blinded report takes the run's fit only where it saw no blinded
  // channel and its channels determine what it leaves free; otherwise the
  // report fits the same channels without the blinded ones itself.
  in.fit_regions = spec.execution.fit.fit_regions;
  in.validation_regions = spec.execution.fit.validation_regions;
  in.refit_unusable_fit = true;
  return in;
}

ReportInputs report_plan_inputs(const pipeline::AnalysisPlan& plan) {
  const pipeline::ReportPlan& r = *plan.report;
  ReportInputs in;
  in.input = plan.workspace_json;
  in.histfactory_xml = r.histfactory_xml;
  in.fit = plan.fit_json;
  in.out_dir = r.out_dir;
  in.overwrite = r.overwrite;
  in.include_covariance = r.include_covariance;
  in.render = r.render_enabled;
  in.pdf = r.pdf;
  in.svg_dir = r.svg_dir;
  in.python = r.python;
  in.label_status = r.label_status;
  in.sqrt_s_tev = r.sqrt_s_tev;
  in.show_mc_band = r.show_mc_band;
  in.show_stat_band = r.show_stat_band;
  in.band_hatch = r.band_hatch;
  in.palette = r.palette;
  in.skip_uncertainty = r.skip_uncertainty;
  in.uncertainty_grouping = r.uncertainty_grouping;
  in.threads = plan.threads;
  in.deterministic = plan.threads == 1;
  if (!r.histfactory_base_dir.empty()) in.histfactory_base_dir = r.histfactory_base_dir;
  return in;
}

namespace {

HandlerResult run_fit(const config::AnalysisSpecV0& spec, const pipeline::AnalysisPlan& plan, bool interp_root) {
  support::CreatedOutDir made;
  if (auto ok = create_dirs(plan.fit_json->parent_path(), &made); !ok) return ok;
  args::Fit fit;
  fit.input = plan.workspace_json;
  fit.output = plan.fit_json;
  fit.threads = plan.threads;
  fit.fit_regions = spec.execution.fit.fit_regions;
  fit.validation_regions = spec.execution.fit.validation_regions;
  auto done = cmd_fit(fit, std::nullopt, interp_root);
  if (done) made.keep();
  return done;
}

HandlerResult run_scan(const pipeline::AnalysisPlan& plan, bool interp_root) {
  const pipeline::ScanPlan& s = *plan.profile_scan;
  support::CreatedOutDir made;
  if (auto ok = create_dirs(s.scan_json.parent_path(), &made); !ok) return ok;
  args::Scan scan;
  scan.input = plan.workspace_json;
  scan.start = s.start;
  scan.stop = s.stop;
  scan.points = s.points;
  scan.output = s.scan_json;
  scan.threads = plan.threads;
  auto done = cmd_scan(scan, std::nullopt, interp_root);
  if (done) made.keep();
  return done;
}

// The refusals the report step's output guard would give, found before any
// step writes: an existing non-directory, or a non-empty directory without
// overwrite. Nothing is created here; the report step prepares the directory.
HandlerResult check_report_out_dir(const pipeline::ReportPlan& report) {
  std::error_code ec;
  const fs::path where = core::landing_path(report.out_dir);
  const fs::file_status status = fs::status(where, ec);
  if (ec || !fs::exists(status)) return {};
  if (!fs::is_directory(status)) {
    return support::cmd_fail("out dir exists but is not a directory: " + pipeline::display(report.out_dir));
  }
  if (report.overwrite) return {};
  if (fs::directory_iterator it(where, ec); !ec && it != fs::directory_iterator()) {
    return support::cmd_fail("out dir must be empty (or use --overwrite): " + pipeline::display(report.out_dir));
  }
  return {};
}

core::ErrorChain import_failure(const core::CoreError& cause, const pipeline::HistfactoryXmlInput& xml);

// The HistFactory import of a run (see import_failure for its errors).
support::CmdResult<translate::pyhf::Workspace> import_histfactory(const pipeline::HistfactoryXmlInput& xml) {
  core::log::info(kRunTarget, "importing HistFactory export", {{"path", pipeline::display(xml.combination_xml)}});
  std::optional<fs::path> base;
  if (!xml.base_dir.empty()) base = xml.base_dir;
  auto workspace = translate::histfactory::histfactory_xml_to_workspace(xml.combination_xml, base);
  if (workspace) return std::move(*workspace);
  return std::unexpected(import_failure(workspace.error(), xml));
}

// A failure to read the imported export: a file that is not found names
// the folder its relative paths were taken from, as `import histfactory`
// names the one of --basedir.
core::ErrorChain import_failure(const core::CoreError& cause, const pipeline::HistfactoryXmlInput& xml) {
  const core::ErrorChain error = support::chain_from(cause);
  if (error.message().find("No such file or directory") == std::string::npos) return error;
  std::optional<fs::path> base;
  if (!xml.base_dir.empty()) base = xml.base_dir;
  if (!base) {
    return support::cmd_fail(error.message() + " (relative paths of the export are resolved against the folder of "
                             "the combination.xml found under export_dir, '" +
                             pipeline::display(pipeline::parent_or_dot(xml.combination_xml)) +
                             "'; to resolve them against export_dir, as --basedir does in `import histfactory`, "
                             "name the file in inputs.histfactory.combination_xml)").error();
  }
  return support::cmd_fail(error.message() + " (relative paths of the export are resolved against "
                           "inputs.histfactory.export_dir '" + pipeline::display(*base) +
                           "', the role of --basedir in `import histfactory`: set export_dir to the folder they "
                           "are relative to)").error();
}

// Keeps the measurement the specification names as the workspace's only
// one, so that every step fits it (and none warns of a choice not made); a
// name the export does not hold is refused.
HandlerResult choose_measurement(translate::pyhf::Workspace& ws, const pipeline::HistfactoryXmlInput& xml) {
  if (xml.measurement.find_first_not_of(" \t") == std::string::npos) return {};
  auto& list = ws.measurements;
  const auto it = std::find_if(list.begin(), list.end(), [&](const auto& m) { return m.name == xml.measurement; });
  if (it == list.end()) {
    std::string names;
    for (const auto& m : list) names += (names.empty() ? "'" : ", '") + m.name + "'";
    return support::cmd_fail("inputs.histfactory.measurement: '" + xml.measurement + "' is no measurement of " +
                             pipeline::display(xml.combination_xml) + " (its measurements: " +
                             (names.empty() ? std::string("none") : names) + ")");
  }
  translate::pyhf::Measurement chosen = std::move(*it);
  list.clear();
  list.push_back(std::move(chosen));
  return {};
}

// The export at `xml` read for its channels' data histograms, its relative
// paths against `base` (its own folder when empty); `role` names it in the
// hint of a file that is not found, `imports` says whether the run imports
// a HistFactory export (whose export_dir then sets the base).
HandlerResult check_export(const fs::path& xml, const fs::path& base, const std::string& role, bool imports) {
  std::optional<fs::path> base_dir;
  if (!base.empty()) base_dir = base;
  auto axes = translate::histfactory::read_histfactory_channel_axes(xml, base_dir);
  if (axes) return {};
  const core::ErrorChain error = support::chain_from(axes.error());
  if (error.message().find("No such file or directory") == std::string::npos) return std::unexpected(error);
  if (!base_dir) {
    const std::string how = imports ? "name the XML in inputs.histfactory.combination_xml with "
                                      "inputs.histfactory.export_dir the folder they are relative to"
                                    : "import the export in input mode histfactory_xml (combination_xml and "
                                      "export_dir, the folder they are relative to), or run `tarvelin report "
                                      "--basedir` on the workspace";
    return support::cmd_fail(error.message() + " (relative paths of " + role + " are resolved against the folder of "
                             "its XML, '" + pipeline::display(pipeline::parent_or_dot(xml)) +
                             "'; to resolve them against the export's root, as --basedir does in `import "
                             "histfactory` and `report`, " + how + ")");
  }
  return support::cmd_fail(error.message() + " (relative paths of " + role + " are resolved against "
                           "inputs.histfactory.export_dir '" + pipeline::display(*base_dir) +
                           "', the role of --basedir in `import histfactory` and `report`: set export_dir to the "
                           "folder they are relative to)");
}

}  // namespace

support::CmdResult<pipeline::AnalysisPlan> checked_spec_plan(const config::AnalysisSpecV0& spec,
                                                             const fs::path& spec_path) {
  const auto in_spec = [&](core::ErrorChain e) {
    return std::unexpected(std::move(e).context("invalid run specification " + pipeline::display(spec_path)));
  };
  auto plan = pipeline::check_analysis_spec(spec, spec_path);
  if (!plan) return in_spec(plan.error());
  // An unusable gate setting is refused before any step writes anything.
  if (spec.gates.baseline_compare.enabled) {
    if (auto ok = pipeline::check_gate_settings(spec.gates.baseline_compare); !ok) return in_spec(ok.error());
  }
  return plan;
}

HandlerResult check_spec_exports(const pipeline::AnalysisPlan& plan) {
  if (const auto* xml = std::get_if<pipeline::HistfactoryXmlInput>(&plan.input)) {
    std::optional<fs::path> base;
    if (!xml->base_dir.empty()) base = xml->base_dir;
    auto axes = translate::histfactory::read_histfactory_channel_axes(xml->combination_xml, base);
    if (!axes) return std::unexpected(import_failure(axes.error(), *xml));
  }
  if (plan.report) {
    const bool imports = std::holds_alternative<pipeline::HistfactoryXmlInput>(plan.input);
    if (auto ok = check_export(plan.report->histfactory_xml, plan.report->histfactory_base_dir,
                               "the report's export (execution.report.histfactory_xml)", imports);
        !ok) {
      return ok;
    }
  }
  return {};
}

HandlerResult import_spec_input(const pipeline::AnalysisPlan& plan) {
  if (!plan.imports()) return {};
  if (const auto* xml = std::get_if<pipeline::HistfactoryXmlInput>(&plan.input)) {
    auto workspace = import_histfactory(*xml);
    if (!workspace) return std::unexpected(workspace.error());
    if (auto ok = choose_measurement(*workspace, *xml); !ok) return ok;
    if (auto ok = create_dirs(plan.workspace_json.parent_path()); !ok) return ok;
    return write_workspace(plan.workspace_json, *workspace);
  }
  support::CreatedOutDir made;
  if (auto ok = create_dirs(plan.workspace_json.parent_path(), &made); !ok) return ok;
  const auto import = [&]() -> core::CoreResult<translate::pyhf::Workspace> {
    if (const auto* txt = std::get_if<pipeline::TrexConfigTxtInput>(&plan.input)) {
      core::log::info(kRunTarget, "importing TRExFitter config", {{"path", pipeline::display(txt->config_path)}});
      auto text = core::read_file_text(txt->config_path);
      if (!text) return std::unexpected(text.error());
      return translate::trex::trex_config_to_workspace(*text, txt->base_dir.native(),
                                                       pipeline::display(txt->config_path));
    }
    const auto& yaml = std::get<pipeline::TrexConfigYamlInput>(plan.input);
    core::log::info(kRunTarget, "importing TREx YAML config", {{"path", pipeline::display(yaml.base_dir)}});
    return translate::trex::trex_config_to_workspace(yaml.config_text, yaml.base_dir.native(),
                                                     "the TREx text made from inputs.trex_config_yaml");
  };
  auto workspace = import();
  if (!workspace) return support::cmd_fail(workspace.error());
  auto written = write_workspace(plan.workspace_json, *workspace);
  if (written) made.keep();
  return written;
}

HandlerResult run_spec(const fs::path& config_path, const config::AnalysisSpecV0& spec, const BundleDir& bundle,
                       bool interp_root) {
  auto checked = checked_spec_plan(spec, config_path);
  if (!checked) return std::unexpected(checked.error());
  const pipeline::AnalysisPlan& plan = *checked;
  size_thread_pool(plan.threads);
  // Every path the summary shows must be printable before any step runs.
  if (auto summary = pipeline::spec_summary(spec, plan, std::nullopt); !summary) {
    return std::unexpected(summary.error());
  }
  if (plan.report) {
    if (auto ok = check_report_out_dir(*plan.report); !ok) return ok;
  }
  if (auto ok = check_spec_outputs(config_path, spec, plan); !ok) return ok;
  if (auto ok = check_spec_exports(plan); !ok) return ok;
  // The channels the steps name are those of the workspace: the user's own
  // before any step runs, an imported one as soon as it is written.
  if (const fs::path* input = plan.input_workspace()) {
    if (auto ok = pipeline::check_spec_channels_of(spec, config_path, *input); !ok) {
      return std::unexpected(ok.error());
    }
  }

  if (auto ok = import_spec_input(plan); !ok) return ok;
  if (plan.imports()) {
    if (auto ok = pipeline::check_spec_channels_of(spec, config_path, plan.workspace_json); !ok) {
      return std::unexpected(ok.error());
    }
  }
  if (plan.preprocess) {
    if (auto ok = run_preprocessing(*spec.execution.preprocessing, *plan.preprocess, plan); !ok) return ok;
  }
  if (plan.fit_json) {
    if (auto ok = run_fit(spec, plan, interp_root); !ok) return ok;
  }
  if (plan.profile_scan) {
    if (auto ok = run_scan(plan, interp_root); !ok) return ok;
  }
  if (plan.report) {
    if (auto ok = cmd_report(spec_report_inputs(spec, plan, interp_root)); !ok) return ok;
  }
  auto gate_report = run_baseline_compare_gate(config_path, spec);
  if (!gate_report) return std::unexpected(gate_report.error());
  if (bundle) {
    if (auto ok = support::write_run_bundle_spec(*bundle, config_path, spec, plan); !ok) {
      return std::unexpected(ok.error());
    }
  }
  auto summary = pipeline::spec_summary(spec, plan, *gate_report);
  if (!summary) return std::unexpected(summary.error());
  return print_summary(*summary);
}

}  // namespace qx::cli::commands::run_steps
