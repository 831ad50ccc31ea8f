// The builders of every command of the grammar table, one translation unit
// per family (grammar/<family>.cpp); tree.cpp puts them in their order.
#pragma once

#include "cli/grammar/spec.hpp"

namespace qx::cli::grammar {

// The long help of --seed in the toy-based CLs commands (binned and unbinned).
inline constexpr const char* kEnsembleSeedHelp =
    "RNG seed.\n\nToy `i` of each ensemble draws from its own stream, whose seed is a SplitMix64 hash of `seed`, "
    "the ensemble (b-only or s+b) and `i`, so nearby seeds (1, 2, 3) give unrelated toys.";

// grammar/pipeline.cpp
CommandSpec build_run_command();
// The builders return their spec by value, so a caller can move the result straight into a
// parent's list, as the group builders in groups.cpp do with their leaves.
CommandSpec build_validate_command();
CommandSpec build_build_hists_command();

// grammar/fit.cpp
CommandSpec build_fit_command();

// grammar/unbinned.cpp
CommandSpec build_unbinned_fit_command();
CommandSpec build_hybrid_fit_command();
CommandSpec build_unbinned_scan_command();
CommandSpec build_unbinned_fit_toys_command();
CommandSpec build_unbinned_merge_toys_command();
CommandSpec build_unbinned_ranking_command();
CommandSpec build_unbinned_hypotest_command();
// The seed help above is an inline constexpr pointer, so the translation units that include this
// header can use it without each defining its own copy of the text.
CommandSpec build_unbinned_hypotest_toys_command();

// grammar/binned.cpp
CommandSpec build_audit_command();
CommandSpec build_hypotest_command();
CommandSpec build_significance_command();
CommandSpec build_goodness_of_fit_command();
CommandSpec build_combine_command();
CommandSpec build_hypotest_toys_command();
CommandSpec build_upper_limit_command();
CommandSpec build_mass_scan_command();
CommandSpec build_scan_command();

// grammar/combination.cpp
CommandSpec build_combine_measurements_command();
// The declarations of this family run in the same order as the structs in combination_records.hpp,
// one builder name to one record name: this one corresponds to CombineMeasurementsBuildSpec.
// Keeping the two lists parallel makes a forgotten entry easy to spot.
CommandSpec build_combine_measurements_build_spec_command();
CommandSpec build_combine_measurements_calibrate_command();
CommandSpec build_combine_measurements_calibrate_study_command();
CommandSpec build_combine_measurements_scenario_study_command();
CommandSpec build_combine_measurements_calibration_campaign_command();
CommandSpec build_combine_measurements_solver_parity_scenario_study_command();
CommandSpec build_combine_measurements_solver_parity_calibration_campaign_command();
CommandSpec build_combine_measurements_solver_parity_scenario_study_from_reports_command();
CommandSpec build_combine_measurements_solver_parity_calibration_campaign_from_reports_command();
CommandSpec build_combine_measurements_solver_parity_scenario_study_summarize_command();
CommandSpec build_combine_measurements_solver_parity_calibration_campaign_summarize_command();
CommandSpec build_combine_measurements_calibration_campaign_summarize_command();
CommandSpec build_combine_measurements_calibration_campaign_brief_command();
CommandSpec build_combine_measurements_calibration_campaign_family_report_command();
CommandSpec build_combine_measurements_calibration_campaign_family_matrix_command();
CommandSpec build_combine_measurements_calibration_campaign_portfolio_command();
CommandSpec build_combine_measurements_calibration_campaign_portfolio_stability_command();

// grammar/report.cpp
CommandSpec build_report_command();

// grammar/validation.cpp
CommandSpec build_validation_report_command();
CommandSpec build_fault_tree_mc_command();
CommandSpec build_convert_command();

// grammar/groups.cpp
CommandSpec build_trex_import_config_command();
// The leaf's own name is just "smooth"; the preprocess part comes from the group that holds it, so
// a user types "preprocess smooth". The same holds for the other leaf builders of groups.cpp,
// whose function names carry the group as a prefix.
CommandSpec build_preprocess_smooth_command();
CommandSpec build_preprocess_prune_command();
CommandSpec build_export_histfactory_command();
CommandSpec build_config_schema_command();
// These four groups create their own spec and fill it with leaves in one call, so they take no
// argument, unlike the delegated groups below.
CommandSpec build_trex_group();
CommandSpec build_preprocess_group();
CommandSpec build_export_group();
CommandSpec build_config_group();

// The delegated groups: each builder appends the group's subcommands to
// `group` (its name set) and hands it back (grammar/<group>.cpp).
CommandSpec build_viz_commands(CommandSpec group);
// The group is taken by value, so the subcommands are added to the parameter and not to the
// caller's object. The caller has to keep the returned spec: passing a named group and dropping
// the result leaves that group without the new commands.
CommandSpec build_import_commands(CommandSpec group);
CommandSpec build_simplify_commands(CommandSpec group);
CommandSpec build_timeseries_commands(CommandSpec group);
CommandSpec build_survival_commands(CommandSpec group);
CommandSpec build_churn_commands(CommandSpec group);
CommandSpec build_m15_commands(CommandSpec group);

// grammar/tree.cpp
CommandSpec build_version_command();

}  // namespace qx::cli::grammar
