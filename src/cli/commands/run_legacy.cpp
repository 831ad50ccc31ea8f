// The legacy workflow of `run`: a HistFactory export in, the workspace and
// the report artifacts out, all under the configuration's out_dir
// ("inputs/workspace.json" and "artifacts/"). Paths are used as written,
// relative ones against the working directory.
#include "cli/commands/report.hpp"
#include "cli/commands/run_steps.hpp"
#include "cli/support/out_dir.hpp"
#include "cli/support/run_bundle/run_bundle.hpp"
#include "core/log.hpp"
#include "pipeline/documents.hpp"
#include "pipeline/paths.hpp"
#include "translate/histfactory/import.hpp"

namespace qx::cli::commands::run_steps {

namespace {

ReportInputs legacy_report_inputs(const config::RunConfig& c, const pipeline::LegacyLayout& layout, bool interp_root) {
  ReportInputs in;
  in.input = layout.workspace_json;
  in.histfactory_xml = c.histfactory_xml;
  in.out_dir = layout.artifacts_dir;
  in.overwrite = true;
  in.include_covariance = c.include_covariance;
  in.render = c.render;
  in.pdf = c.pdf;
  in.svg_dir = c.svg_dir;
  in.python = c.python;
  in.label_status = c.label_status;
  in.sqrt_s_tev = c.sqrt_s_tev;
  in.show_mc_band = c.show_mc_band;
  in.show_stat_band = c.show_stat_band;
  in.band_hatch = c.band_hatch;
  in.palette = c.palette;
  in.skip_uncertainty = c.skip_uncertainty;
  in.uncertainty_grouping = c.uncertainty_grouping;
  in.threads = c.threads;
  in.interp_root = interp_root;
  in.deterministic = c.deterministic;
  return in;
}

}  // namespace

HandlerResult run_legacy(const std::filesystem::path& config_path, const config::RunConfig& config,
                         const BundleDir& bundle, bool interp_root) {
  size_thread_pool(config.threads);
  const pipeline::LegacyLayout layout = pipeline::legacy_layout(config);
  auto summary = pipeline::legacy_summary(config);
  if (!summary) return std::unexpected(summary.error());

  if (auto ok = check_legacy_outputs(config_path, config, layout); !ok) return ok;
  // The folders made here go again, innermost first, if the run fails
  // before anything is written into them (an export the import refuses).
  support::CreatedOutDir made_out, made_inputs, made_artifacts;
  if (auto ok = support::prepare_out_dir(config.out_dir, config.overwrite, &made_out); !ok) return ok;
  if (auto ok = create_dirs(layout.inputs_dir, &made_inputs); !ok) return ok;
  if (auto ok = create_dirs(layout.artifacts_dir, &made_artifacts); !ok) return ok;

  core::log::info(kRunTarget, "importing HistFactory export", {{"path", pipeline::display(config.histfactory_xml)}});
  auto workspace = translate::histfactory::histfactory_xml_to_workspace(config.histfactory_xml, std::nullopt);
  if (!workspace) return support::cmd_fail(workspace.error());
  if (auto ok = write_workspace(layout.workspace_json, *workspace); !ok) return ok;
  made_out.keep();
  made_inputs.keep();
  made_artifacts.keep();

  if (auto ok = cmd_report(legacy_report_inputs(config, layout, interp_root)); !ok) return ok;

  if (bundle) {
    if (auto ok = support::write_run_bundle_legacy(*bundle, config_path, config); !ok) {
      return std::unexpected(ok.error());
    }
  }
  return print_summary(*summary);
}

}  // namespace qx::cli::commands::run_steps
