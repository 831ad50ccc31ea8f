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
#include "translate/histfactory/import.hpp"
#include "translate/trex/assembly.hpp"

namespace qx::cli::commands::run_steps {

namespace fs = std::filesystem;

namespace {

ReportInputs spec_report_inputs(const config::AnalysisSpecV0& spec, const pipeline::AnalysisPlan& plan,
                                bool interp_root) {
  ReportInputs in = report_plan_inputs(plan);
  in.interp_root = interp_root;
  in.blind_regions = spec.execution.report.blind_regions;
  // The run's fit sees every channel its regions select; a blinded channel
  // among them would reach the report through that fit, so the report then
  // makes its own fit without the blinded channels.
  if (in.fit && !in.blind_regions.empty()) {
    const auto& fitted = spec.execution.fit.fit_regions;
    const auto& validation = spec.execution.fit.validation_regions;
    const auto listed = [](const std::vector<std::string>& names, const std::string& name) {
      return std::find(names.begin(), names.end(), name) != names.end();
    };
    std::string seen;
    for (const std::string& name : in.blind_regions) {
      if ((fitted.empty() || listed(fitted, name)) && !listed(validation, name)) {
        seen += (seen.empty() ? "" : ", ") + name;
      }
    }
    if (!seen.empty()) {
      core::log::warn(kRunTarget, "the run's fit uses the blinded channel(s) " + seen +
                                         "; the report does not take it and fits without the blinded channels");
      in.fit.reset();
    }
  }
  return in;
}

}  // namespace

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

// The HistFactory import of a run. A file of the export that is not found
// is reported with the folder its relative paths were taken from, as
// `import histfactory` names the one of --basedir.
support::CmdResult<translate::pyhf::Workspace> import_histfactory(const pipeline::HistfactoryXmlInput& xml) {
  core::log::info(kRunTarget, "importing HistFactory export", {{"path", pipeline::display(xml.combination_xml)}});
  std::optional<fs::path> base;
  if (!xml.base_dir.empty()) base = xml.base_dir;
  auto workspace = translate::histfactory::histfactory_xml_to_workspace(xml.combination_xml, base);
  if (workspace) return std::move(*workspace);
  const core::ErrorChain error = support::chain_from(workspace.error());
  if (error.message().find("No such file or directory") == std::string::npos) return std::unexpected(error);
  if (!base) {
    return support::cmd_fail(error.message() + " (relative paths of the export are resolved against the folder of "
                             "the combination.xml found under export_dir, '" +
                             pipeline::display(pipeline::parent_or_dot(xml.combination_xml)) +
                             "'; to resolve them against export_dir, as --basedir does in `import histfactory`, "
                             "name the file in inputs.histfactory.combination_xml)");
  }
  return support::cmd_fail(error.message() + " (relative paths of the export are resolved against "
                           "inputs.histfactory.export_dir '" + pipeline::display(*base) +
                           "', the role of --basedir in `import histfactory`: set export_dir to the folder they "
                           "are relative to)");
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

}  // namespace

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
  auto checked = pipeline::check_analysis_spec(spec, config_path);
  if (!checked) return std::unexpected(checked.error());
  const pipeline::AnalysisPlan& plan = *checked;
  // An unusable gate setting is refused before any step writes anything.
  if (spec.gates.baseline_compare.enabled) {
    if (auto ok = pipeline::check_gate_settings(spec.gates.baseline_compare); !ok) return std::unexpected(ok.error());
  }
  size_thread_pool(plan.threads);
  // Every path the summary shows must be printable before any step runs.
  if (auto summary = pipeline::spec_summary(spec, plan, std::nullopt); !summary) {
    return std::unexpected(summary.error());
  }
  if (plan.report) {
    if (auto ok = check_report_out_dir(*plan.report); !ok) return ok;
  }
  if (auto ok = check_spec_outputs(config_path, plan); !ok) return ok;
  // The channels the steps name are those of the workspace: the user's own
  // before any step runs, an imported one as soon as it is written.
  if (!plan.imports()) {
    if (auto ok = pipeline::check_spec_channels_of(spec, config_path, plan.workspace_json); !ok) {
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
