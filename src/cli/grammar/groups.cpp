// Grammar of the small command groups trex, preprocess, export and config.
#include "cli/commands/config.hpp"
#include "cli/commands/import.hpp"
#include "cli/grammar/builder.hpp"
#include "cli/grammar/families.hpp"
#include "cli/grammar/groups_records.hpp"

namespace qx::cli::grammar {

namespace {
// The files of an export named the same whatever the workspace holds.
constexpr std::string_view kExportFiles[] = {"combination.xml", "data.root", "HistFactorySchema.dtd"};
}  // namespace

using namespace qx::cli::args;

// The report option has no def because its default depends on another option: by the help text, an
// out of spec.yaml gives spec.yaml.mapping.json. A fixed string in the table could not express
// that, so the command has to work it out.
CommandSpec build_trex_import_config_command() {
  // The set of written files comes from a function, not from a fixed list, since the paths follow
  // from the arguments. A new output file of this command has to be added to that function too.
  // The workspace-out path is different in kind: its help describes it as a value placed in the
  // generated spec, and it is marked mentioned() where out and report are not.
  return Cmd<TrexImportConfig>("import-config",
                               "Convert a TRExFitter `.config` file into an analysis spec v0 YAML + mapping report")
      .runs<&commands::cmd_trex_import_config>()
      .writes_files<&commands::trex_import_config_written_files>()
      .add(&TrexImportConfig::config, opt("config").path().required().help("Path to TRExFitter `.config` file"))
      .add(&TrexImportConfig::out, opt("out").path().required().help("Output analysis spec path (YAML)"))
      .add(&TrexImportConfig::report,
           opt("report").path().help("Output mapping report path (JSON). Defaults to `<out>.mapping.json`"))
      .add(&TrexImportConfig::threads,
           opt("threads").unsigned_().def("1").help("Determinism threads in the generated spec"))
      .add(&TrexImportConfig::workspace_out,
           opt("workspace-out")
               .path()
               .mentioned()
               .def("tmp/trex_workspace.json")
               .help("`execution.import.output_json` path written into the generated spec"))
      .add(&TrexImportConfig::python,
           opt("python").path().help(
               "Python executable to use (default: `$TARVELIN_PYTHON` if set, else `python3` on PATH)"))
      .add(&TrexImportConfig::overwrite, opt("overwrite").flag().def("false").help("Overwrite existing output files"));
}

CommandSpec build_preprocess_smooth_command() {
  return Cmd<PreprocessSmooth>("smooth", "Smooth histosys templates (353QH,twice — ROOT TH1::Smooth equivalent)",
                               "Smooth histosys templates (353QH,twice — ROOT TH1::Smooth equivalent).\n\nApplies "
                               "running-median smoothing to HistoSys up/down deltas (variation − nominal), preserving "
                               "the nominal shape.  Writes a new workspace JSON with smoothed templates.")
      .runs<&commands::cmd_preprocess_smooth>()
      .add(&PreprocessSmooth::input, opt("input").short_name('i').path().required().help("Input workspace (pyhf JSON)"))
      .add(&PreprocessSmooth::output,
           opt("output").short_name('o').path().help("Output workspace (pyhf JSON). Defaults to stdout"))
      .add(&PreprocessSmooth::max_variation,
           opt("max-variation")
               .f64()
               .def("0.0")
               .help("Max relative variation cap (0 = disabled). Bins where |delta/nominal| > cap are clamped"));
}

// The documented comparison is strict. At the default 0.005, a nominal of 200 with a largest delta
// of 0.8 gives 0.004, and the modifier is removed; a delta of 1 gives exactly 0.005, and it is
// kept. A threshold of 0 removes nothing, because an absolute ratio is never below zero.
CommandSpec build_preprocess_prune_command() {
  return Cmd<PreprocessPrune>(
             "prune", "Prune negligible systematics from a workspace",
             "Prune negligible systematics from a workspace.\n\nRemoves HistoSys/NormSys modifiers whose max relative "
             "effect is below a threshold.  Writes a new workspace JSON with pruned modifiers.")
      .runs<&commands::cmd_preprocess_prune>()
      .add(&PreprocessPrune::input, opt("input").short_name('i').path().required().help("Input workspace (pyhf JSON)"))
      .add(&PreprocessPrune::output,
           opt("output").short_name('o').path().help("Output workspace (pyhf JSON). Defaults to stdout"))
      .add(&PreprocessPrune::threshold,
           opt("threshold")
               .f64()
               .def("0.005")
               .help("Pruning threshold: modifiers with max |delta/nominal| < threshold are removed"));
}

// The texts below are kept as published; without --python the command runs
// its built-in writer (commands/export_histfactory.cpp), not python3.
CommandSpec build_export_histfactory_command() {
  // The array passed to writes_into holds only names that do not depend on the workspace. The
  // channel XML files take their names partly from prefix, so they cannot be listed there. The
  // array has static storage and its views point at string literals, so they stay valid however
  // long the spec lives. If the writer gains or renames a fixed file, the array and the help of
  // out-dir both have to follow.
  return Cmd<ExportHistfactory>("histfactory", "pyhf workspace.json → HistFactory XML + ROOT hists (via pyhf.writexml)")
      .runs<&commands::cmd_export_histfactory>()
      .add(&ExportHistfactory::input,
           opt("input").short_name('i').path().required().help("Input workspace (pyhf JSON)"))
      .add(&ExportHistfactory::out_dir,
           opt("out-dir")
               .path()
               .writes_into(kExportFiles, true)
               .required()
               .help("Output directory (will contain `combination.xml`, `data.root`, `HistFactorySchema.dtd`, and "
                     "`channels/`)"))
      .add(&ExportHistfactory::overwrite,
           opt("overwrite").flag().def("false").help("Overwrite existing out_dir contents"))
      .add(&ExportHistfactory::prefix,
           opt("prefix").text().def("results").help("Output prefix used by HistFactory (also names channel XML files)"))
      .add(&ExportHistfactory::python, opt("python").path().help("Python executable to use (default: python3)"));
}

// The name option is neither required nor given a def, so leaving it out reaches the command as an
// absent value, and the fallback to analysis_spec_v0 named in the help is the command's task.
CommandSpec build_config_schema_command() {
  // The known names are only prose inside one help string, so a new schema has to be added here by
  // hand. Adjacent literals are joined with nothing between them: each piece has to end in a comma
  // and a space, or two names would run together, as in plot_config_v0validation_report_v1.
  return Cmd<ConfigSchema>("schema", "Print a JSON schema to stdout (for IDE integration / validation)")
      .runs<&commands::cmd_config_schema>()
      .add(&ConfigSchema::name,
           opt("name").text().help(
               "Schema name (default: analysis_spec_v0). Known: analysis_spec_v0, baseline_v0, "
               "report_distributions_v0, report_pulls_v0, report_corr_v0, report_yields_v0, report_uncertainty_v0, "
               "plot_config_v0, "
               "validation_report_v1, m15_config_v1, m15_assessment_table_v1, m15_map_v1, m15_mar_v1, "
               "m15_bundle_manifest_v1, unbinned_spec_v0, beta_binomial_design_v0, beta_binomial_design_analysis_v0, "
               "beta_binomial_operating_characteristics_v0, beta_binomial_posterior_predictive_v0, "
               "beta_binomial_prior_sensitivity_campaign_v0, beta_binomial_prior_sensitivity_report_v0, "
               "beta_binomial_design_report_v0, bayesian_design_report_bundle_v0, "
               "bayesian_design_regulatory_appendix_v0, bayesian_prior_conflict_diagnostic_v0, "
               "bayesian_historical_control_borrowing_policy_v0, bayesian_historical_control_borrowing_review_v0, "
               "bayesian_historical_control_borrowing_operating_characteristics_v0, "
               "bayesian_robust_mixture_prior_policy_v0, bayesian_robust_mixture_prior_review_v0, "
               "bayesian_robust_mixture_prior_operating_characteristics_v0, normal_normal_design_v0, "
               "normal_normal_design_analysis_v0, normal_normal_operating_characteristics_v0, "
               "normal_normal_posterior_predictive_v0, normal_normal_prior_sensitivity_campaign_v0, "
               "normal_normal_prior_sensitivity_report_v0, normal_normal_design_report_v0, simplified_likelihood_v0, "
               "simplified_likelihood_audit_v0, simplified_likelihood_derive_v0, "
               "simplified_likelihood_export_report_v0, simplified_likelihood_promotion_evidence_bundle_v0, "
               "simplified_likelihood_promotion_evidence_check_v0, "
               "simplified_likelihood_promotion_bundle_promotion_report_v0, "
               "simplified_likelihood_export_benchmark_snapshot_report_v0, "
               "simplified_likelihood_export_public_validation_report_v0, "
               "simplified_likelihood_exporter_promotion_evidence_bundle_v0, "
               "simplified_likelihood_exporter_promotion_evidence_check_v0, "
               "simplified_likelihood_exporter_promotion_bundle_promotion_report_v0, "
               "simplified_likelihood_exporter_stable_review_assessment_v0, "
               "simplified_likelihood_exporter_stable_source_semantics_boundary_v0, "
               "simplified_likelihood_exporter_stable_candidate_blocker_matrix_v0, "
               "simplified_likelihood_exporter_stable_candidate_review_packet_v0, "
               "simplified_likelihood_exporter_stable_evidence_policy_v0, "
               "simplified_likelihood_exporter_stable_evidence_freshness_report_v0, "
               "simplified_likelihood_exporter_stable_promotion_decision_v0"));
}

// A group has no record or runs call of its own; the command that is extracted is the leaf below
// it, here import-config.
CommandSpec build_trex_group() {
  return group("trex", "TRExFitter migration helpers", {build_trex_import_config_command()});
}

// The leaves are passed in the order smooth, prune. Both read and write pyhf workspace JSON, so
// the output file of one can serve as the input of the other.
CommandSpec build_preprocess_group() {
  return group("preprocess", "Workspace preprocessing (native, no Python)",
               {build_preprocess_smooth_command(), build_preprocess_prune_command()});
}

// The braces stay even for a single leaf, because group takes a list; a second export format would
// be one more element here.
CommandSpec build_export_group() {
  return group("export", "Export Tarvelin inputs into external formats (for cross-checks)",
               {build_export_histfactory_command()});
}

// The leaf is reached as "config schema", and the lookup in extract.cpp goes down by these same
// names, so renaming the group changes the command line.
CommandSpec build_config_group() {
  return group("config", "Configuration helpers (schemas, etc.)", {build_config_schema_command()});
}

}  // namespace qx::cli::grammar
