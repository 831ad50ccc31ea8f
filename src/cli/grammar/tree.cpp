// Assembly of the command tree and the extraction of `Cli`.
#include "cli/grammar/tree.hpp"

#include <iterator>

#include "cli/grammar/builder.hpp"
#include "cli/grammar/families.hpp"
#include "cli/grammar/value_lists.hpp"

namespace qx::cli {

using namespace grammar;

namespace {

// The group's builder appends its subcommands; then it is marked as a group
// and given its about text.
CommandSpec delegated(const char* name, const char* about, CommandSpec (*builder)(CommandSpec)) {
  // The name is set before the builder runs, so the builder receives a group that already has it.
  // The remaining fields are set after the builder, so they hold whatever the builder returned in
  // them.
  CommandSpec g;
  g.name = name;
  // The builder's parameter is made from g by move, and its return value is then assigned back to
  // g. Between the two g is in a moved-from state, so nothing may read it there; dropping the
  // assignment would lose the name and all the subcommands.
  g = builder(std::move(g));
  g.is_group = true;
  // Every group made through this function shares one extract function, so the family builders
  // need not set their own.
  g.extract = &extract_chosen;
  g.about = about;
  return g;
}

// The table below holds pointers to functions without arguments, and `delegated` needs three. This
// wrapper and the six after it bind those arguments, one for each family whose builder only
// appends subcommands. Groups such as trex or config have builders that already return a whole
// entry and stand in the table directly.
CommandSpec viz_group() {
  return delegated("viz", "Visualization artifacts (plot-friendly JSON)", &build_viz_commands);
}
CommandSpec import_group() {
  return delegated("import", "Import external formats into Tarvelin-compatible inputs", &build_import_commands);
}
CommandSpec simplify_group() {
  return delegated("simplify", "Derive reduced/simplified artifacts from fitted workspaces", &build_simplify_commands);
}
// The builder is defined in timeseries.cpp and supplies the nine subcommands; name and about text
// come from here.
CommandSpec timeseries_group() {
  return delegated("timeseries", "Time series and state space models (Phase 8)", &build_timeseries_commands);
}
CommandSpec survival_group() { return delegated("survival", "Survival analysis (Phase 9)", &build_survival_commands); }
CommandSpec churn_group() {
  return delegated("churn", "Subscription / churn analysis workflows", &build_churn_commands);
}
CommandSpec m15_group() { return delegated("m15", "ICH M15 regulatory reporting artifacts", &build_m15_commands); }

// The top-level commands in their declared order, each with the builder of
// its whole entry (run only for the command a command line names).
struct TopLevel {
  // Points at a string literal, which lives as long as the program, so nothing owns or frees it.
  const char* name;
  // A plain function pointer, which lets the table be constexpr and means that no command is built
  // when the program starts.
  CommandSpec (*build)();
};
// Row order is the order in which the commands are appended to the root. The builders in
// unbinned.cpp state their command's name again, so a rename has to be made in both places. For a
// new command, add one row; the size is taken from the array, but the count of 55 quoted in
// tree.hpp has to be raised by hand.
constexpr TopLevel kTopLevel[] = {
    {"run", &build_run_command},
    {"validate", &build_validate_command},
    {"build-hists", &build_build_hists_command},
    {"fit", &build_fit_command},
    {"unbinned-fit", &build_unbinned_fit_command},
    {"hybrid-fit", &build_hybrid_fit_command},
    {"unbinned-scan", &build_unbinned_scan_command},
    {"unbinned-fit-toys", &build_unbinned_fit_toys_command},
    {"unbinned-merge-toys", &build_unbinned_merge_toys_command},
    {"unbinned-ranking", &build_unbinned_ranking_command},
    {"unbinned-hypotest", &build_unbinned_hypotest_command},
    {"unbinned-hypotest-toys", &build_unbinned_hypotest_toys_command},
    {"audit", &build_audit_command},
    {"hypotest", &build_hypotest_command},
    {"significance", &build_significance_command},
    {"goodness-of-fit", &build_goodness_of_fit_command},
    {"combine", &build_combine_command},
    {"combine-measurements", &build_combine_measurements_command},
    {"combine-measurements-build-spec", &build_combine_measurements_build_spec_command},
    {"combine-measurements-calibrate", &build_combine_measurements_calibrate_command},
    {"combine-measurements-calibrate-study", &build_combine_measurements_calibrate_study_command},
    {"combine-measurements-scenario-study", &build_combine_measurements_scenario_study_command},
    {"combine-measurements-calibration-campaign", &build_combine_measurements_calibration_campaign_command},
    {"combine-measurements-solver-parity-scenario-study",
     &build_combine_measurements_solver_parity_scenario_study_command},
    {"combine-measurements-solver-parity-calibration-campaign",
     &build_combine_measurements_solver_parity_calibration_campaign_command},
    {"combine-measurements-solver-parity-scenario-study-from-reports",
     &build_combine_measurements_solver_parity_scenario_study_from_reports_command},
    {"combine-measurements-solver-parity-calibration-campaign-from-reports",
     &build_combine_measurements_solver_parity_calibration_campaign_from_reports_command},
    {"combine-measurements-solver-parity-scenario-study-summarize",
     &build_combine_measurements_solver_parity_scenario_study_summarize_command},
    {"combine-measurements-solver-parity-calibration-campaign-summarize",
     &build_combine_measurements_solver_parity_calibration_campaign_summarize_command},
    {"combine-measurements-calibration-campaign-summarize",
     &build_combine_measurements_calibration_campaign_summarize_command},
    {"combine-measurements-calibration-campaign-brief", &build_combine_measurements_calibration_campaign_brief_command},
    {"combine-measurements-calibration-campaign-family-report",
     &build_combine_measurements_calibration_campaign_family_report_command},
    {"combine-measurements-calibration-campaign-family-matrix",
     &build_combine_measurements_calibration_campaign_family_matrix_command},
    {"combine-measurements-calibration-campaign-portfolio",
     &build_combine_measurements_calibration_campaign_portfolio_command},
    {"combine-measurements-calibration-campaign-portfolio-stability",
     &build_combine_measurements_calibration_campaign_portfolio_stability_command},
    {"hypotest-toys", &build_hypotest_toys_command},
    {"upper-limit", &build_upper_limit_command},
    {"mass-scan", &build_mass_scan_command},
    {"scan", &build_scan_command},
    {"report", &build_report_command},
    {"validation-report", &build_validation_report_command},
    {"viz", &viz_group},
    {"import", &import_group},
    {"trex", &build_trex_group},
    {"preprocess", &build_preprocess_group},
    {"export", &build_export_group},
    {"simplify", &simplify_group},
    {"timeseries", &timeseries_group},
    {"survival", &survival_group},
    {"fault-tree-mc", &build_fault_tree_mc_command},
    {"churn", &churn_group},
    {"convert", &build_convert_command},
    {"config", &build_config_group},
    {"m15", &m15_group},
    {"version", &build_version_command},
};

}  // namespace

// The root has no record, so its options are not added through Cmd with a member pointer. Each is
// built with opt and released by take() as a bare option, then pushed onto the list.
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
  // Has no default and is not required, so a run without it asks for no bundle. Commands take part
  // through writes_bundle or bundles_spec in their own grammar.
  root.options.push_back(
      opt("bundle")
          .path()
          .global()
          .help("Write an immutable run bundle (inputs + hashes + outputs) into this empty directory")
          .take());
  // The list of choices and the default both come from value_lists.hpp, so a changed value is
  // edited there and not here. The long help spells out what each choice means for the two
  // modifier types and must follow such a change.
  root.options.push_back(opt("interp-defaults")
                             .choice(interp_defaults_list())
                             .def(default_interp_defaults_value())
                             .global()
                             .help("Interpolation defaults for pyhf JSON inputs (NormSys/HistoSys)",
                                   "Interpolation defaults for pyhf JSON inputs (NormSys/HistoSys).\n\n"
                                   "- `pyhf`: NormSys=code1, HistoSys=code0 (pyhf before 0.6) - `root`: NormSys=code4, "
                                   "HistoSys=code4p (pyhf 0.6 and later)")
                             .take());
  // Adds the commands to the same object that already holds the global options, so it must run
  // before root is returned; their order relative to each other does not matter, as options and
  // subcommands are separate lists.
  build_command_tree(root);
  root.is_group = true;
  // The root's record is the chosen command's, read by commands_from_parsed.
  return root;
}

void build_command_tree(CommandSpec& root) {
  // Counts the entries already present because this function appends and does not clear. For a
  // fresh root the sum is 0 + 55, and the loop then never has to reallocate and move the entries.
  root.subcommands.reserve(root.subcommands.size() + std::size(kTopLevel));
  // The builder is handed on as a pointer and not called here, which keeps this loop cheap however
  // large a command's grammar is.
  for (const auto& [name, build] : kTopLevel) root.subcommands.push_back(listed_command(name, build));
}

}  // namespace qx::cli
