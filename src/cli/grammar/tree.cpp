// Assembly of the command tree and the extraction of `Cli`.
#include "cli/grammar/tree.hpp"

#include "cli/grammar/builder.hpp"
#include "cli/grammar/families.hpp"
#include "cli/grammar/value_lists.hpp"

namespace qx::cli {

using namespace grammar;

namespace {

// The group's builder appends its subcommands; then it is marked as a group
// and given its about text.
CommandSpec delegated(const char* name, const char* about, CommandSpec (*builder)(CommandSpec)) {
  CommandSpec g;
  g.name = name;
  g = builder(std::move(g));
  g.is_group = true;
  g.about = about;
  return g;
}

}  // namespace

CommandSpec build_root_command() {
  CommandSpec root;
  root.name = "tarvelin";
  root.about = "Tarvelin - High-performance statistical fitting";
  root.options.push_back(opt("log-level")
                             .log_level()
                             .def("warn")
                             .global()
                             .help("Log verbosity level (trace, debug, info, warn, error)")
                             .take());
  root.options.push_back(
      opt("bundle")
          .path()
          .global()
          .help("Write an immutable run bundle (inputs + hashes + outputs) into this empty directory")
          .take());
  root.options.push_back(opt("interp-defaults")
                             .choice(interp_defaults_list())
                             .def(default_interp_defaults_value())
                             .global()
                             .help("Interpolation defaults for pyhf JSON inputs (NormSys/HistoSys)",
                                   "Interpolation defaults for pyhf JSON inputs (NormSys/HistoSys).\n\n"
                                   "- `pyhf`: NormSys=code1, HistoSys=code0 - `root`: NormSys=code4, HistoSys=code4p")
                             .take());
  build_command_tree(root);
  root.is_group = true;
  // The root's record is `Commands`, built by commands_from_parsed.
  return root;
}

void build_command_tree(CommandSpec& root) {
  auto& c = root.subcommands;
  c.push_back(build_run_command());
  c.push_back(build_validate_command());
  c.push_back(build_build_hists_command());
  c.push_back(build_fit_command());
  c.push_back(build_unbinned_fit_command());
  c.push_back(build_hybrid_fit_command());
  c.push_back(build_unbinned_scan_command());
  c.push_back(build_unbinned_fit_toys_command());
  c.push_back(build_unbinned_merge_toys_command());
  c.push_back(build_unbinned_ranking_command());
  c.push_back(build_unbinned_hypotest_command());
  c.push_back(build_unbinned_hypotest_toys_command());
  c.push_back(build_audit_command());
  c.push_back(build_hypotest_command());
  c.push_back(build_significance_command());
  c.push_back(build_goodness_of_fit_command());
  c.push_back(build_combine_command());
  c.push_back(build_combine_measurements_command());
  c.push_back(build_combine_measurements_build_spec_command());
  c.push_back(build_combine_measurements_calibrate_command());
  c.push_back(build_combine_measurements_calibrate_study_command());
  c.push_back(build_combine_measurements_scenario_study_command());
  c.push_back(build_combine_measurements_calibration_campaign_command());
  c.push_back(build_combine_measurements_solver_parity_scenario_study_command());
  c.push_back(build_combine_measurements_solver_parity_calibration_campaign_command());
  c.push_back(build_combine_measurements_solver_parity_scenario_study_from_reports_command());
  c.push_back(build_combine_measurements_solver_parity_calibration_campaign_from_reports_command());
  c.push_back(build_combine_measurements_solver_parity_scenario_study_summarize_command());
  c.push_back(build_combine_measurements_solver_parity_calibration_campaign_summarize_command());
  c.push_back(build_combine_measurements_calibration_campaign_summarize_command());
  c.push_back(build_combine_measurements_calibration_campaign_brief_command());
  c.push_back(build_combine_measurements_calibration_campaign_family_report_command());
  c.push_back(build_combine_measurements_calibration_campaign_family_matrix_command());
  c.push_back(build_combine_measurements_calibration_campaign_portfolio_command());
  c.push_back(build_combine_measurements_calibration_campaign_portfolio_stability_command());
  c.push_back(build_hypotest_toys_command());
  c.push_back(build_upper_limit_command());
  c.push_back(build_mass_scan_command());
  c.push_back(build_scan_command());
  c.push_back(build_report_command());
  c.push_back(build_validation_report_command());
  c.push_back(delegated("viz", "Visualization artifacts (plot-friendly JSON)", &build_viz_commands));
  c.push_back(delegated("import", "Import external formats into Tarvelin-compatible inputs", &build_import_commands));
  c.push_back(build_trex_group());
  c.push_back(build_preprocess_group());
  c.push_back(build_export_group());
  c.push_back(
      delegated("simplify", "Derive reduced/simplified artifacts from fitted workspaces", &build_simplify_commands));
  c.push_back(delegated("timeseries", "Time series and state space models (Phase 8)", &build_timeseries_commands));
  c.push_back(delegated("survival", "Survival analysis (Phase 9)", &build_survival_commands));
  c.push_back(build_fault_tree_mc_command());
  c.push_back(delegated("churn", "Subscription / churn analysis workflows", &build_churn_commands));
  c.push_back(build_convert_command());
  c.push_back(build_config_group());
  c.push_back(delegated("m15", "ICH M15 regulatory reporting artifacts", &build_m15_commands));
  c.push_back(build_version_command());
}

}  // namespace qx::cli
