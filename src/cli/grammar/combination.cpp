// Grammar of the measurement-combination commands.
#include "cli/commands/combination.hpp"
#include "cli/grammar/builder.hpp"
#include "cli/grammar/combination_records.hpp"
#include "cli/grammar/families.hpp"

namespace qx::cli::grammar {

using namespace qx::cli::args;

// Defines the single-fit command as one fluent chain: Cmd names the record, runs binds the
// handler, and the add calls tie record fields to options; the finished chain is the returned
// CommandSpec. Only --input is required, so a bare run with one spec falls back to level 0.68,
// solver auto and one thread. Calibrate, calibrate-study, scenario-study and calibration-campaign
// repeat those three defaults; change them together, or results from the different commands stop
// being directly comparable.
CommandSpec build_combine_measurements_command() {
  // The member pointers below must name fields of the record given to Cmd, since that is the
  // record this command fills. The third string starts with the second one and then adds detail,
  // so edit both when the summary changes. The same holds for the two-string help of
  // --json-metrics. With no --output the result goes to stdout, and --json-metrics - names stdout
  // too, so give one of them a file to keep the two documents apart.
  return Cmd<CombineMeasurements>(
             "combine-measurements", "Stable-first scalar measurement combination with correlated systematics",
             "Stable-first scalar measurement combination with correlated systematics.\n\nThis command is the promoted "
             "stable subset of the GVM workflow and supports both the fixed-variance (`error_on_error = 0`) and "
             "numerical GVM profile-likelihood paths. Bartlett diagnostics are computed from the quadratic-limit "
             "Lawley approximation, including the non-trivial correlated cases used by the published top-mass fixture.")
      .runs<&commands::cmd_combine_measurements>()
      .add(&CombineMeasurements::input,
           opt("input").short_name('i').path().required().help("Input measurement-combination spec (JSON)"))
      .add(&CombineMeasurements::output,
           opt("output").short_name('o').path().help("Output file for results (pretty JSON). Defaults to stdout"))
      .add(&CombineMeasurements::json_metrics,
           opt("json-metrics")
               .path()
               .help("Also write a standardized metrics JSON (schema `tarvelin_metrics_v0`) for experiment tracking",
                     "Also write a standardized metrics JSON (schema `tarvelin_metrics_v0`) for experiment "
                     "tracking.\n\nPass `-` to write to stdout."))
      .add(&CombineMeasurements::ci_level,
           opt("ci-level").f64().def("0.68").help("Confidence interval level (e.g. 0.68, 0.95)"))
      .add(&CombineMeasurements::solver, opt("solver")
                                             .choice(combination_solver_list())
                                             .def("auto")
                                             .help("GVM solver selection for `error_on_error > 0`"))
      .add(&CombineMeasurements::threads,
           opt("threads").unsigned_().def("1").help("Threads (0 = auto). Use 1 for deterministic parity"));
}

// Describes the command that produces the JSON spec which the fitting commands take as --input, so
// it comes before them in a workflow that starts from tables. It runs no fit, which is why it has
// no confidence level, solver, thread or metrics option. No option is marked required, because
// there are two ways in, a manifest or the separate tables, and requiring one way here would
// reject the other.
CommandSpec build_combine_measurements_build_spec_command() {
  // The column names in these help strings are the user's description of the table layout, so keep
  // them in step with what the handler reads. Leaving out --correlations means identity
  // correlation: for a systematic that touches three measurements that is a 3x3 matrix with 1 on
  // the diagonal and 0 elsewhere, so its effects on the three are treated as uncorrelated.
  // Anything else has to be written out in the long-form table.
  return Cmd<CombineMeasurementsBuildSpec>(
             "combine-measurements-build-spec", "Build a stable-first measurement-combination spec from tabular files",
             "Build a stable-first measurement-combination spec from tabular files.\n\nThis helper turns "
             "spreadsheet-friendly tables into the canonical JSON spec consumed by `combine-measurements`, "
             "`...-calibrate`, and `...-calibrate-study`. It accepts either direct tables or a YAML/JSON manifest that "
             "points at the same bundle.")
      .runs<&commands::cmd_combine_measurements_build_spec>()
      .add(&CombineMeasurementsBuildSpec::manifest,
           opt("manifest")
               .path()
               .help("Optional YAML/JSON manifest that points at the tabular bundle",
                     "Optional YAML/JSON manifest that points at the tabular bundle.\n\nWhen provided, do not pass "
                     "`--poi`, `--measurements`, `--stat-covariance`, `--systematics`, or `--correlations`."))
      .add(&CombineMeasurementsBuildSpec::poi,
           opt("poi").text().help("Parameter of interest name to embed in the generated spec"))
      .add(&CombineMeasurementsBuildSpec::measurements,
           opt("measurements").path().help("Measurement table (`name,value`)"))
      .add(&CombineMeasurementsBuildSpec::stat_covariance,
           opt("stat-covariance").path().help("Statistical covariance matrix with row/column measurement names"))
      .add(&CombineMeasurementsBuildSpec::systematics,
           opt("systematics")
               .path()
               .help("Optional systematics table (`systematic,measurement,magnitude,error_on_error,aux_mean`)"))
      .add(&CombineMeasurementsBuildSpec::correlations,
           opt("correlations")
               .path()
               .help("Optional long-form correlations table (`systematic,row_measurement,col_measurement,corr`)",
                     "Optional long-form correlations table (`systematic,row_measurement,col_measurement,corr`).\n\nIf "
                     "omitted, each systematic defaults to identity correlation."))
      .add(&CombineMeasurementsBuildSpec::output,
           opt("output").short_name('o').path().help(
               "Output file for the generated spec (pretty JSON). Defaults to stdout"));
}

// Extends the options of the single-fit command with a toy count and one seed. The seed has a
// default, 42, so two runs with the same arguments start from the same random stream; changing
// that default changes the toys of any caller that leaves --seed out. Use the calibrate-study
// command when more than one seed is wanted, as this one takes a single value.
CommandSpec build_combine_measurements_calibrate_command() {
  // The toy count is read as an unsigned number and the seed as an unsigned 64-bit one, so a seed
  // may be larger than a count normally would be. Defaults are written as text, just as a user
  // would type them, so keep them in a form the option's own type accepts: "128" suits the count,
  // while "128.0" is not an unsigned integer. The solver default likewise has to be one of the
  // listed choices.
  return Cmd<CombineMeasurementsCalibrate>(
             "combine-measurements-calibrate", "Stable-first toy calibration for scalar measurement combinations",
             "Stable-first toy calibration for scalar measurement combinations.\n\nGenerates toy datasets from the "
             "fitted GVM reference model and reports whether Bartlett-corrected GOF behavior moves closer to the "
             "nominal chi-squared mean than the raw proxy.")
      .runs<&commands::cmd_combine_measurements_calibrate>()
      .add(&CombineMeasurementsCalibrate::input,
           opt("input").short_name('i').path().required().help("Input measurement-combination spec (JSON)"))
      .add(&CombineMeasurementsCalibrate::output,
           opt("output").short_name('o').path().help("Output file for results (pretty JSON). Defaults to stdout"))
      .add(&CombineMeasurementsCalibrate::json_metrics,
           opt("json-metrics")
               .path()
               .help("Also write a standardized metrics JSON (schema `tarvelin_metrics_v0`) for experiment tracking",
                     "Also write a standardized metrics JSON (schema `tarvelin_metrics_v0`) for experiment "
                     "tracking.\n\nPass `-` to write to stdout."))
      .add(&CombineMeasurementsCalibrate::ci_level,
           opt("ci-level").f64().def("0.68").help("Confidence interval level (e.g. 0.68, 0.95)"))
      .add(&CombineMeasurementsCalibrate::solver, opt("solver")
                                                      .choice(combination_solver_list())
                                                      .def("auto")
                                                      .help("GVM solver selection for `error_on_error > 0`"))
      .add(&CombineMeasurementsCalibrate::n_toys,
           opt("n-toys").unsigned_().def("128").help("Number of toy datasets to generate"))
      .add(&CombineMeasurementsCalibrate::seed,
           opt("seed").u64().def("42").help("RNG seed for deterministic toy generation"))
      .add(&CombineMeasurementsCalibrate::threads,
           opt("threads").unsigned_().def("1").help("Threads (0 = auto). Use 1 for deterministic parity"));
}

// Same calibration as the single-seed command, but --seeds replaces --seed and has no default: the
// caller must choose the seeds, since the spread between them is what is being studied. The toy
// count applies per seed, so the cost grows with the list. With the default 128 toys, --seeds
// 11,12,13 means 3 x 128 = 384 toys in total.
CommandSpec build_combine_measurements_calibrate_study_command() {
  // The comma delimiter turns one argument into several values, so --seeds 11,12,13 yields three
  // numbers, and repeatable also allows the option to be given more than once. The element type is
  // still u64, which applies to the separate pieces and not to the joined text. Two other
  // commands, the calibration campaign and its solver-parity form, declare --seeds in the same
  // way; keep the three alike so that a seed list can be carried from one to another.
  return Cmd<CombineMeasurementsCalibrateStudy>(
             "combine-measurements-calibrate-study",
             "Stable-first repeated-seed toy calibration study for scalar measurement combinations",
             "Stable-first repeated-seed toy calibration study for scalar measurement combinations.\n\nAggregates "
             "multiple deterministic calibration runs into a single reproducible artifact with per-seed summaries and "
             "stability diagnostics.")
      .runs<&commands::cmd_combine_measurements_calibrate_study>()
      .add(&CombineMeasurementsCalibrateStudy::input,
           opt("input").short_name('i').path().required().help("Input measurement-combination spec (JSON)"))
      .add(&CombineMeasurementsCalibrateStudy::output,
           opt("output").short_name('o').path().help("Output file for results (pretty JSON). Defaults to stdout"))
      .add(&CombineMeasurementsCalibrateStudy::json_metrics,
           opt("json-metrics")
               .path()
               .help("Also write a standardized metrics JSON (schema `tarvelin_metrics_v0`) for experiment tracking",
                     "Also write a standardized metrics JSON (schema `tarvelin_metrics_v0`) for experiment "
                     "tracking.\n\nPass `-` to write to stdout."))
      .add(&CombineMeasurementsCalibrateStudy::ci_level,
           opt("ci-level").f64().def("0.68").help("Confidence interval level (e.g. 0.68, 0.95)"))
      .add(&CombineMeasurementsCalibrateStudy::solver, opt("solver")
                                                           .choice(combination_solver_list())
                                                           .def("auto")
                                                           .help("GVM solver selection for `error_on_error > 0`"))
      .add(&CombineMeasurementsCalibrateStudy::n_toys,
           opt("n-toys").unsigned_().def("128").help("Number of toy datasets to generate per seed"))
      .add(&CombineMeasurementsCalibrateStudy::seeds,
           opt("seeds").u64().required().repeatable().delimiter(',').values(1, -1).help(
               "Comma-separated RNG seeds for deterministic repeated calibration"))
      .add(&CombineMeasurementsCalibrateStudy::threads,
           opt("threads").unsigned_().def("1").help("Threads (0 = auto). Use 1 for deterministic parity"));
}

// Takes two required files: the base spec, and a second file holding the scenarios to apply to it.
// There is no toy count and no seed because this study compares fits only; the calibration
// campaign takes the same two files and adds the toy part. Keeping --scenarios identical in both
// lets one scenario file serve either command.
CommandSpec build_combine_measurements_scenario_study_command() {
  // Only --input has a short flag among the two files, so the scenario file must be given as
  // --scenarios. The solver choice covers the whole study: one mode is used for the baseline and
  // the scenarios alike, which keeps solver differences out of the baseline-relative numbers. To
  // compare two modes, use the solver-parity form of this study. The solver matters for scenarios
  // whose error_on_error is above 0.
  return Cmd<CombineMeasurementsScenarioStudy>(
             "combine-measurements-scenario-study",
             "Research-grade multi-scenario study for scalar measurement combinations",
             "Research-grade multi-scenario study for scalar measurement combinations.\n\nApplies multiple "
             "`error_on_error` scenario configurations to the same base measurement-combination spec and returns "
             "baseline-relative comparison diagnostics for each scenario.")
      .runs<&commands::cmd_combine_measurements_scenario_study>()
      .add(&CombineMeasurementsScenarioStudy::input,
           opt("input").short_name('i').path().required().help("Input measurement-combination spec (JSON)"))
      .add(&CombineMeasurementsScenarioStudy::scenarios,
           opt("scenarios").path().required().help("Scenario-study config (JSON)"))
      .add(&CombineMeasurementsScenarioStudy::output,
           opt("output").short_name('o').path().help("Output file for results (pretty JSON). Defaults to stdout"))
      .add(&CombineMeasurementsScenarioStudy::json_metrics,
           opt("json-metrics")
               .path()
               .help("Also write a standardized metrics JSON (schema `tarvelin_metrics_v0`) for experiment tracking",
                     "Also write a standardized metrics JSON (schema `tarvelin_metrics_v0`) for experiment "
                     "tracking.\n\nPass `-` to write to stdout."))
      .add(&CombineMeasurementsScenarioStudy::ci_level,
           opt("ci-level").f64().def("0.68").help("Confidence interval level (e.g. 0.68, 0.95)"))
      .add(&CombineMeasurementsScenarioStudy::solver, opt("solver")
                                                          .choice(combination_solver_list())
                                                          .def("auto")
                                                          .help("GVM solver selection for `error_on_error > 0`"))
      .add(&CombineMeasurementsScenarioStudy::threads,
           opt("threads").unsigned_().def("1").help("Threads (0 = auto). Use 1 for deterministic parity"));
}

// Joins the options of the scenario study (--scenarios) with those of the repeated-seed study
// (--n-toys and --seeds). Its JSON result is the starting point of the reporting chain defined
// further down: campaign, digest, brief, family report, family matrix, portfolio, stability
// report. A change to what this command writes therefore reaches the campaign summarize command
// first and the later steps through it.
CommandSpec build_combine_measurements_calibration_campaign_command() {
  // Toys are counted per seed and per scenario, so the work is a product. With the default 128
  // toys, two scenarios and --seeds 11,12,13 the campaign needs 2 x 3 x 128 = 768 toys. Think of
  // that product before raising the default count. Threads stay at 1 by default to favour
  // reproducible output over speed, and 0 asks for an automatic number.
  return Cmd<CombineMeasurementsCalibrationCampaign>(
             "combine-measurements-calibration-campaign",
             "Research-grade repeated-seed calibration campaign across named scenarios",
             "Research-grade repeated-seed calibration campaign across named scenarios.\n\nFor each named scenario, "
             "runs a fit-side scenario comparison and a repeated-seed toy-calibration study, then aggregates the "
             "results into a single research artifact.")
      .runs<&commands::cmd_combine_measurements_calibration_campaign>()
      .add(&CombineMeasurementsCalibrationCampaign::input,
           opt("input").short_name('i').path().required().help("Input measurement-combination spec (JSON)"))
      .add(&CombineMeasurementsCalibrationCampaign::scenarios,
           opt("scenarios").path().required().help("Scenario-study config (JSON)"))
      .add(&CombineMeasurementsCalibrationCampaign::output,
           opt("output").short_name('o').path().help("Output file for results (pretty JSON). Defaults to stdout"))
      .add(&CombineMeasurementsCalibrationCampaign::json_metrics,
           opt("json-metrics")
               .path()
               .help("Also write a standardized metrics JSON (schema `tarvelin_metrics_v0`) for experiment tracking",
                     "Also write a standardized metrics JSON (schema `tarvelin_metrics_v0`) for experiment "
                     "tracking.\n\nPass `-` to write to stdout."))
      .add(&CombineMeasurementsCalibrationCampaign::ci_level,
           opt("ci-level").f64().def("0.68").help("Confidence interval level (e.g. 0.68, 0.95)"))
      .add(&CombineMeasurementsCalibrationCampaign::solver, opt("solver")
                                                                .choice(combination_solver_list())
                                                                .def("auto")
                                                                .help("GVM solver selection for `error_on_error > 0`"))
      .add(&CombineMeasurementsCalibrationCampaign::n_toys,
           opt("n-toys").unsigned_().def("128").help("Number of toy datasets to generate per seed and scenario"))
      .add(&CombineMeasurementsCalibrationCampaign::seeds,
           opt("seeds").u64().required().repeatable().delimiter(',').values(1, -1).help(
               "Comma-separated RNG seeds for deterministic repeated calibration"))
      .add(&CombineMeasurementsCalibrationCampaign::threads,
           opt("threads").unsigned_().def("1").help("Threads (0 = auto). Use 1 for deterministic parity"));
}

// Replaces the single --solver of the plain scenario study with a left and a right mode, and runs
// the study once for each. Input, scenarios, confidence level and threads are given once and
// shared by both sides, so the solver is the only setting that can differ between them and the
// reported differences can be put down to it.
CommandSpec build_combine_measurements_solver_parity_scenario_study_command() {
  // The two solver defaults differ on purpose of the comparison: with both options left out,
  // numerical-paper is set against analytic-perturbative. Giving the same mode twice compares a
  // mode with itself. Both sides draw on the same choice list as --solver elsewhere, so a mode
  // added to that list becomes available here as well. Unlike the plain study, this command also
  // offers --format, with json as its default.
  return Cmd<CombineMeasurementsSolverParityScenarioStudy>(
             "combine-measurements-solver-parity-scenario-study",
             "Research-grade solver-parity scenario study for scalar measurement combinations",
             "Research-grade solver-parity scenario study for scalar measurement combinations.\n\nRuns the same "
             "scenario-study twice with two solver modes and emits one deterministic parity artifact with per-scenario "
             "fit differences.")
      .runs<&commands::cmd_combine_measurements_solver_parity_scenario_study>()
      .add(&CombineMeasurementsSolverParityScenarioStudy::input,
           opt("input").short_name('i').path().required().help("Input measurement-combination spec (JSON)"))
      .add(&CombineMeasurementsSolverParityScenarioStudy::scenarios,
           opt("scenarios").path().required().help("Scenario-study config (JSON)"))
      .add(&CombineMeasurementsSolverParityScenarioStudy::output,
           opt("output").short_name('o').path().help("Output file for results (pretty JSON). Defaults to stdout"))
      .add(&CombineMeasurementsSolverParityScenarioStudy::format,
           opt("format").choice(artifact_format_list()).def("json").help("Output format"))
      .add(&CombineMeasurementsSolverParityScenarioStudy::json_metrics,
           opt("json-metrics")
               .path()
               .help("Also write a standardized metrics JSON (schema `tarvelin_metrics_v0`) for experiment tracking",
                     "Also write a standardized metrics JSON (schema `tarvelin_metrics_v0`) for experiment "
                     "tracking.\n\nPass `-` to write to stdout."))
      .add(&CombineMeasurementsSolverParityScenarioStudy::ci_level,
           opt("ci-level").f64().def("0.68").help("Confidence interval level (e.g. 0.68, 0.95)"))
      .add(&CombineMeasurementsSolverParityScenarioStudy::lhs_solver,
           opt("lhs-solver").choice(combination_solver_list()).def("numerical-paper").help("Left-hand solver mode"))
      .add(&CombineMeasurementsSolverParityScenarioStudy::rhs_solver, opt("rhs-solver")
                                                                          .choice(combination_solver_list())
                                                                          .def("analytic-perturbative")
                                                                          .help("Right-hand solver mode"))
      .add(&CombineMeasurementsSolverParityScenarioStudy::threads,
           opt("threads").unsigned_().def("1").help("Threads (0 = auto). Use 1 for deterministic parity"));
}

// The widest option set of the family: the calibration campaign's inputs, toy count and seeds,
// plus the left and right solver modes and the output format. Both sides share one seed list and
// one toy count, which keeps the random setup equal and leaves the solver as the varying setting.
// If the two reports already exist, the matching from-reports command builds the artifact without
// this cost.
CommandSpec build_combine_measurements_solver_parity_calibration_campaign_command() {
  // Because the campaign runs once per solver, its toy work doubles: two scenarios, three seeds
  // and 128 toys give 768 toys for one side and 1536 for the pair. The seeds are required, as in
  // the plain campaign, while the solver pair, toy count and level have defaults. Keep those
  // defaults equal to the ones in the plain campaign and the scenario-level parity command, so
  // that their numbers can be set side by side.
  return Cmd<CombineMeasurementsSolverParityCalibrationCampaign>(
             "combine-measurements-solver-parity-calibration-campaign",
             "Research-grade solver-parity calibration campaign for scalar measurement combinations",
             "Research-grade solver-parity calibration campaign for scalar measurement combinations.\n\nRuns the same "
             "calibration campaign twice with two solver modes and emits one deterministic parity artifact covering "
             "both fit-side and calibration-side differences.")
      .runs<&commands::cmd_combine_measurements_solver_parity_calibration_campaign>()
      .add(&CombineMeasurementsSolverParityCalibrationCampaign::input,
           opt("input").short_name('i').path().required().help("Input measurement-combination spec (JSON)"))
      .add(&CombineMeasurementsSolverParityCalibrationCampaign::scenarios,
           opt("scenarios").path().required().help("Scenario-study config (JSON)"))
      .add(&CombineMeasurementsSolverParityCalibrationCampaign::output,
           opt("output").short_name('o').path().help("Output file for results (pretty JSON). Defaults to stdout"))
      .add(&CombineMeasurementsSolverParityCalibrationCampaign::format,
           opt("format").choice(artifact_format_list()).def("json").help("Output format"))
      .add(&CombineMeasurementsSolverParityCalibrationCampaign::json_metrics,
           opt("json-metrics")
               .path()
               .help("Also write a standardized metrics JSON (schema `tarvelin_metrics_v0`) for experiment tracking",
                     "Also write a standardized metrics JSON (schema `tarvelin_metrics_v0`) for experiment "
                     "tracking.\n\nPass `-` to write to stdout."))
      .add(&CombineMeasurementsSolverParityCalibrationCampaign::ci_level,
           opt("ci-level").f64().def("0.68").help("Confidence interval level (e.g. 0.68, 0.95)"))
      .add(&CombineMeasurementsSolverParityCalibrationCampaign::lhs_solver,
           opt("lhs-solver").choice(combination_solver_list()).def("numerical-paper").help("Left-hand solver mode"))
      .add(&CombineMeasurementsSolverParityCalibrationCampaign::rhs_solver, opt("rhs-solver")
                                                                                .choice(combination_solver_list())
                                                                                .def("analytic-perturbative")
                                                                                .help("Right-hand solver mode"))
      .add(&CombineMeasurementsSolverParityCalibrationCampaign::n_toys,
           opt("n-toys").unsigned_().def("128").help("Number of toy datasets to generate per seed and scenario"))
      .add(&CombineMeasurementsSolverParityCalibrationCampaign::seeds,
           opt("seeds").u64().required().repeatable().delimiter(',').values(1, -1).help(
               "Comma-separated RNG seeds for deterministic repeated calibration"))
      .add(&CombineMeasurementsSolverParityCalibrationCampaign::threads,
           opt("threads").unsigned_().def("1").help("Threads (0 = auto). Use 1 for deterministic parity"));
}

// Offers the comparison half of the scenario-study parity command on its own. It takes two
// finished reports in place of a spec and a scenario file, so options that steer a fit, such as
// the confidence level and thread count, have no place here: those choices were fixed when the
// reports were made. Both reports are required, since a difference needs two sides.
CommandSpec build_combine_measurements_solver_parity_scenario_study_from_reports_command() {
  // Here the solver options are labels written into the artifact; they select no computation. They
  // still default to numerical-paper on the left and analytic-perturbative on the right, so if the
  // reports came from other modes, or were passed in the opposite order, set both labels to match.
  // Otherwise the artifact would credit the numbers to the wrong solver. The defaults mirror the
  // command that runs the fits, so its default case needs no labels.
  return Cmd<CombineMeasurementsSolverParityScenarioStudyFromReports>(
             "combine-measurements-solver-parity-scenario-study-from-reports",
             "Build a scenario-study solver-parity artifact from two precomputed reports",
             "Build a scenario-study solver-parity artifact from two precomputed reports.\n\nThis is a pure "
             "post-processing command over existing scenario-study JSON artifacts and does not rerun fits.")
      .runs<&commands::cmd_combine_measurements_solver_parity_scenario_study_from_reports>()
      .add(&CombineMeasurementsSolverParityScenarioStudyFromReports::lhs,
           opt("lhs").path().required().help("Left-hand scenario-study report (JSON)"))
      .add(&CombineMeasurementsSolverParityScenarioStudyFromReports::rhs,
           opt("rhs").path().required().help("Right-hand scenario-study report (JSON)"))
      .add(&CombineMeasurementsSolverParityScenarioStudyFromReports::output,
           opt("output").short_name('o').path().help("Output file for results (pretty JSON). Defaults to stdout"))
      .add(&CombineMeasurementsSolverParityScenarioStudyFromReports::format,
           opt("format").choice(artifact_format_list()).def("json").help("Output format"))
      .add(&CombineMeasurementsSolverParityScenarioStudyFromReports::json_metrics,
           opt("json-metrics")
               .path()
               .help("Also write a standardized metrics JSON (schema `tarvelin_metrics_v0`) for experiment tracking",
                     "Also write a standardized metrics JSON (schema `tarvelin_metrics_v0`) for experiment "
                     "tracking.\n\nPass `-` to write to stdout."))
      .add(&CombineMeasurementsSolverParityScenarioStudyFromReports::lhs_solver,
           opt("lhs-solver")
               .choice(combination_solver_list())
               .def("numerical-paper")
               .help("Left-hand solver label recorded into the parity artifact"))
      .add(&CombineMeasurementsSolverParityScenarioStudyFromReports::rhs_solver,
           opt("rhs-solver")
               .choice(combination_solver_list())
               .def("analytic-perturbative")
               .help("Right-hand solver label recorded into the parity artifact"));
}

// Counterpart of the previous command for calibration campaigns: --lhs and --rhs must be campaign
// reports, not scenario-study ones, as the two kinds hold different results. Toy count and seeds
// are absent because the toys were already drawn when the reports were produced. For a meaningful
// comparison, both reports should come from campaigns with the same spec, scenarios, seeds and toy
// count.
CommandSpec build_combine_measurements_solver_parity_calibration_campaign_from_reports_command() {
  // Apart from the record, the handler and the wording of the two report options, this table
  // matches the scenario-study version, so a change to --format, --json-metrics or the solver
  // labels in one normally belongs in the other. The labels go through the same choice list as
  // real solver selections, which limits them to known mode names and keeps free text out of the
  // artifact.
  return Cmd<CombineMeasurementsSolverParityCalibrationCampaignFromReports>(
             "combine-measurements-solver-parity-calibration-campaign-from-reports",
             "Build a calibration-campaign solver-parity artifact from two precomputed reports",
             "Build a calibration-campaign solver-parity artifact from two precomputed reports.\n\nThis is a pure "
             "post-processing command over existing calibration-campaign JSON artifacts and does not rerun fits or "
             "toys.")
      .runs<&commands::cmd_combine_measurements_solver_parity_calibration_campaign_from_reports>()
      .add(&CombineMeasurementsSolverParityCalibrationCampaignFromReports::lhs,
           opt("lhs").path().required().help("Left-hand calibration-campaign report (JSON)"))
      .add(&CombineMeasurementsSolverParityCalibrationCampaignFromReports::rhs,
           opt("rhs").path().required().help("Right-hand calibration-campaign report (JSON)"))
      .add(&CombineMeasurementsSolverParityCalibrationCampaignFromReports::output,
           opt("output").short_name('o').path().help("Output file for results (pretty JSON). Defaults to stdout"))
      .add(&CombineMeasurementsSolverParityCalibrationCampaignFromReports::format,
           opt("format").choice(artifact_format_list()).def("json").help("Output format"))
      .add(&CombineMeasurementsSolverParityCalibrationCampaignFromReports::json_metrics,
           opt("json-metrics")
               .path()
               .help("Also write a standardized metrics JSON (schema `tarvelin_metrics_v0`) for experiment tracking",
                     "Also write a standardized metrics JSON (schema `tarvelin_metrics_v0`) for experiment "
                     "tracking.\n\nPass `-` to write to stdout."))
      .add(&CombineMeasurementsSolverParityCalibrationCampaignFromReports::lhs_solver,
           opt("lhs-solver")
               .choice(combination_solver_list())
               .def("numerical-paper")
               .help("Left-hand solver label recorded into the parity artifact"))
      .add(&CombineMeasurementsSolverParityCalibrationCampaignFromReports::rhs_solver,
           opt("rhs-solver")
               .choice(combination_solver_list())
               .def("analytic-perturbative")
               .help("Right-hand solver label recorded into the parity artifact"));
}

// Second stage of the scenario-study parity path: its input is the artifact written by either the
// running command or the from-reports command. It takes one file and no solver options, because
// the artifact already records which modes were on the left and right. That artifact must be JSON,
// so keep the earlier step on its default format when its output is meant for this command.
CommandSpec build_combine_measurements_solver_parity_scenario_study_summarize_command() {
  // Only the input is required; the format falls back to json and the digest goes to stdout unless
  // --output names a file. The help for --output leaves out the words about pretty JSON that other
  // commands carry, since the text written here depends on --format. The metrics file is a
  // separate document in its own schema and is written in addition to the digest, not in place of
  // it.
  return Cmd<CombineMeasurementsSolverParityScenarioStudySummarize>(
             "combine-measurements-solver-parity-scenario-study-summarize",
             "Summarize a scenario-study solver-parity artifact into a compact digest",
             "Summarize a scenario-study solver-parity artifact into a compact digest.\n\nThis is a pure "
             "post-processing step over an existing parity JSON and does not rerun fits.")
      .runs<&commands::cmd_combine_measurements_solver_parity_scenario_study_summarize>()
      .add(&CombineMeasurementsSolverParityScenarioStudySummarize::input,
           opt("input").short_name('i').path().required().help("Input scenario-study solver-parity artifact (JSON)"))
      .add(&CombineMeasurementsSolverParityScenarioStudySummarize::format,
           opt("format").choice(artifact_format_list()).def("json").help("Output format"))
      .add(&CombineMeasurementsSolverParityScenarioStudySummarize::output,
           opt("output").short_name('o').path().help("Output file for results. Defaults to stdout"))
      .add(&CombineMeasurementsSolverParityScenarioStudySummarize::json_metrics,
           opt("json-metrics")
               .path()
               .help("Also write a standardized metrics JSON (schema `tarvelin_metrics_v0`) for experiment tracking",
                     "Also write a standardized metrics JSON (schema `tarvelin_metrics_v0`) for experiment "
                     "tracking.\n\nPass `-` to write to stdout."));
}

// Does for calibration-campaign parity artifacts what the command above does for scenario-study
// ones. The two are kept as separate commands with separate records and handlers, so the command
// name tells which kind of artifact is expected. Choose it by the artifact's origin: a campaign
// parity run, or its from-reports form, leads here.
CommandSpec build_combine_measurements_solver_parity_calibration_campaign_summarize_command() {
  // The options and defaults are the same as in the scenario-study digest command; just the
  // record, the handler and the texts differ. The name differs from that of the plain campaign
  // digest command by the solver-parity part, and that one reads a campaign report with a single
  // solver, so take care to bind the matching handler when copying this block.
  return Cmd<CombineMeasurementsSolverParityCalibrationCampaignSummarize>(
             "combine-measurements-solver-parity-calibration-campaign-summarize",
             "Summarize a calibration-campaign solver-parity artifact into a compact digest",
             "Summarize a calibration-campaign solver-parity artifact into a compact digest.\n\nThis is a pure "
             "post-processing step over an existing parity JSON and does not rerun fits or toys.")
      .runs<&commands::cmd_combine_measurements_solver_parity_calibration_campaign_summarize>()
      .add(&CombineMeasurementsSolverParityCalibrationCampaignSummarize::input,
           opt("input").short_name('i').path().required().help(
               "Input calibration-campaign solver-parity artifact (JSON)"))
      .add(&CombineMeasurementsSolverParityCalibrationCampaignSummarize::format,
           opt("format").choice(artifact_format_list()).def("json").help("Output format"))
      .add(&CombineMeasurementsSolverParityCalibrationCampaignSummarize::output,
           opt("output").short_name('o').path().help("Output file for results. Defaults to stdout"))
      .add(&CombineMeasurementsSolverParityCalibrationCampaignSummarize::json_metrics,
           opt("json-metrics")
               .path()
               .help("Also write a standardized metrics JSON (schema `tarvelin_metrics_v0`) for experiment tracking",
                     "Also write a standardized metrics JSON (schema `tarvelin_metrics_v0`) for experiment "
                     "tracking.\n\nPass `-` to write to stdout."));
}

// First step after a calibration campaign: it reduces one campaign report to a digest, and the
// brief command then compares several digests. One file goes in per run, so comparing three
// campaigns takes three runs of this command, with three separate --output files, followed by one
// brief over them. Leave the format at json for digests that go on to the brief, as it reads JSON.
CommandSpec build_combine_measurements_calibration_campaign_summarize_command() {
  // There is no label option at this level because a digest describes a single campaign; names are
  // first needed in the brief, where several digests stand next to each other and the file stem
  // serves as the default name. The file name chosen with --output is therefore worth some
  // thought, as it can show up as a label in the next step.
  return Cmd<CombineMeasurementsCalibrationCampaignSummarize>(
             "combine-measurements-calibration-campaign-summarize",
             "Summarize a calibration-campaign artifact into a compact research digest",
             "Summarize a calibration-campaign artifact into a compact research digest.\n\nThis is a pure "
             "post-processing step over an existing campaign JSON and does not rerun fits or toys.")
      .runs<&commands::cmd_combine_measurements_calibration_campaign_summarize>()
      .add(&CombineMeasurementsCalibrationCampaignSummarize::input,
           opt("input").short_name('i').path().required().help("Input calibration-campaign artifact (JSON)"))
      .add(&CombineMeasurementsCalibrationCampaignSummarize::format,
           opt("format").choice(artifact_format_list()).def("json").help("Output format"))
      .add(&CombineMeasurementsCalibrationCampaignSummarize::output,
           opt("output").short_name('o').path().help("Output file for results (pretty JSON). Defaults to stdout"))
      .add(&CombineMeasurementsCalibrationCampaignSummarize::json_metrics,
           opt("json-metrics")
               .path()
               .help("Also write a standardized metrics JSON (schema `tarvelin_metrics_v0`) for experiment tracking",
                     "Also write a standardized metrics JSON (schema `tarvelin_metrics_v0`) for experiment "
                     "tracking.\n\nPass `-` to write to stdout."));
}

// Second step of the reporting chain and the first one that takes many files. --input may be given
// repeatedly and is not marked required in this table, unlike the commands that read a single
// file. Labels pair with inputs by position, so the order of the arguments carries meaning: moving
// one --input without its --label attaches the name to another digest.
CommandSpec build_combine_measurements_calibration_campaign_brief_command() {
  // Neither list has a delimiter here, in contrast to --seeds, so values are given by repeating
  // the option and a comma stays part of a path or label. For example, -i runs/a.json -i
  // runs/b.json --label first --label second names the digests first and second; without labels
  // they are called a and b after the file stems. Give a label for each input or none, as the two
  // lists are matched one to one.
  return Cmd<CombineMeasurementsCalibrationCampaignBrief>(
             "combine-measurements-calibration-campaign-brief",
             "Build a comparative brief from multiple calibration-campaign digests",
             "Build a comparative brief from multiple calibration-campaign digests.\n\nThis is a pure post-processing "
             "step over existing digest JSON files.")
      .runs<&commands::cmd_combine_measurements_calibration_campaign_brief>()
      .add(&CombineMeasurementsCalibrationCampaignBrief::input,
           opt("input").short_name('i').path().repeatable().help("Input calibration-campaign digest JSON files"))
      .add(&CombineMeasurementsCalibrationCampaignBrief::label,
           opt("label").text().repeatable().help("Optional labels aligned 1:1 with --input. Defaults to file stems"))
      .add(&CombineMeasurementsCalibrationCampaignBrief::format,
           opt("format").choice(artifact_format_list()).def("json").help("Output format"))
      .add(&CombineMeasurementsCalibrationCampaignBrief::output,
           opt("output").short_name('o').path().help("Output file. Defaults to stdout"))
      .add(&CombineMeasurementsCalibrationCampaignBrief::json_metrics,
           opt("json-metrics").path().help("Also write standardized metrics JSON"));
}

// Third step of the chain: it gathers several briefs into one report, treating each brief as a
// family. The inputs are briefs and not digests, so a digest has to pass through the brief command
// first. Option names and pairing rules are those of the brief command, which lets a script drive
// both levels in the same way.
CommandSpec build_combine_measurements_calibration_campaign_family_report_command() {
  // A label names a whole family here, where in the brief it names one campaign. Since the default
  // is the file stem, briefs saved under the same file name in different folders, such as
  // x/brief.json and y/brief.json, would both be called brief; pass --label to tell them apart.
  // The file must be JSON, so the briefs need the default format of the previous step.
  return Cmd<CombineMeasurementsCalibrationCampaignFamilyReport>(
             "combine-measurements-calibration-campaign-family-report",
             "Build a family-level report from multiple calibration-campaign briefs",
             "Build a family-level report from multiple calibration-campaign briefs.\n\nThis is a pure post-processing "
             "step over existing brief JSON files.")
      .runs<&commands::cmd_combine_measurements_calibration_campaign_family_report>()
      .add(&CombineMeasurementsCalibrationCampaignFamilyReport::input,
           opt("input").short_name('i').path().repeatable().help("Input calibration-campaign brief JSON files"))
      .add(&CombineMeasurementsCalibrationCampaignFamilyReport::label,
           opt("label").text().repeatable().help(
               "Optional family labels aligned 1:1 with --input. Defaults to file stems"))
      .add(&CombineMeasurementsCalibrationCampaignFamilyReport::format,
           opt("format").choice(artifact_format_list()).def("json").help("Output format"))
      .add(&CombineMeasurementsCalibrationCampaignFamilyReport::output,
           opt("output").short_name('o').path().help("Output file. Defaults to stdout"))
      .add(&CombineMeasurementsCalibrationCampaignFamilyReport::json_metrics,
           opt("json-metrics").path().help("Also write standardized metrics JSON"));
}

// Fourth step, and the point where the chain narrows to one file again: a single family report is
// turned into a matrix. The families being compared are already inside that report, so there is no
// --label, and --input is required and not repeatable. Changing which families take part means
// rebuilding the family report, not passing more files here.
CommandSpec build_combine_measurements_calibration_campaign_family_matrix_command() {
  // The matrix is meant to be read by the portfolio command, which takes JSON files, so json is
  // the default format and has to stay in use for that hand-over. Other formats from the shared
  // list are for output that ends here. The list is common to the commands with --format, so a
  // format added there is offered by this command too and its handler has to cope with it.
  return Cmd<CombineMeasurementsCalibrationCampaignFamilyMatrix>(
             "combine-measurements-calibration-campaign-family-matrix",
             "Build a machine-readable dominance matrix from a family-level report",
             "Build a machine-readable dominance matrix from a family-level report.\n\nThis is a pure post-processing "
             "step over an existing family-report JSON file.")
      .runs<&commands::cmd_combine_measurements_calibration_campaign_family_matrix>()
      .add(&CombineMeasurementsCalibrationCampaignFamilyMatrix::input,
           opt("input").short_name('i').path().required().help("Input calibration-campaign family report JSON"))
      .add(&CombineMeasurementsCalibrationCampaignFamilyMatrix::format,
           opt("format").choice(artifact_format_list()).def("json").help("Output format"))
      .add(&CombineMeasurementsCalibrationCampaignFamilyMatrix::output,
           opt("output").short_name('o').path().help("Output file. Defaults to stdout"))
      .add(&CombineMeasurementsCalibrationCampaignFamilyMatrix::json_metrics,
           opt("json-metrics").path().help("Also write standardized metrics JSON"));
}

// Fifth step: several family matrices are widened into one portfolio report, again with repeated
// inputs and labels matched by position. Two family reports, for instance, need two runs of the
// family-matrix command, and the two resulting files are then passed here as two --input
// arguments. Family reports themselves are not accepted in their place, as this step works on
// matrices.
CommandSpec build_combine_measurements_calibration_campaign_portfolio_command() {
  // Input and label form two parallel lists held in separate record fields, so nothing in the
  // record itself ties an entry of one to an entry of the other; position is the only link. Code
  // that sorts, filters or removes duplicates from the inputs has to do the same to the labels, or
  // later names would shift onto other matrices.
  return Cmd<CombineMeasurementsCalibrationCampaignPortfolio>(
             "combine-measurements-calibration-campaign-portfolio",
             "Build a portfolio-level report from multiple family-matrix artifacts",
             "Build a portfolio-level report from multiple family-matrix artifacts.\n\nThis is a pure post-processing "
             "step over existing family-matrix JSON files.")
      .runs<&commands::cmd_combine_measurements_calibration_campaign_portfolio>()
      .add(&CombineMeasurementsCalibrationCampaignPortfolio::input,
           opt("input").short_name('i').path().repeatable().help("Input calibration-campaign family matrix JSON files"))
      .add(&CombineMeasurementsCalibrationCampaignPortfolio::label,
           opt("label").text().repeatable().help(
               "Optional portfolio labels aligned 1:1 with --input. Defaults to file stems"))
      .add(&CombineMeasurementsCalibrationCampaignPortfolio::format,
           opt("format").choice(artifact_format_list()).def("json").help("Output format"))
      .add(&CombineMeasurementsCalibrationCampaignPortfolio::output,
           opt("output").short_name('o').path().help("Output file. Defaults to stdout"))
      .add(&CombineMeasurementsCalibrationCampaignPortfolio::json_metrics,
           opt("json-metrics").path().help("Also write standardized metrics JSON"));
}

// Last step of the chain: it compares several portfolio reports, treating each one as a run, to
// show how far the conclusions hold from run to run. One portfolio gives nothing to compare with,
// so the useful case starts at two. It consumes files written by the portfolio command, and no
// command in this table takes its result as input.
CommandSpec build_combine_measurements_calibration_campaign_portfolio_stability_command() {
  // Labels name runs at this level. Repeated runs often keep the same output file name, and then
  // the default stems are equal: run1/portfolio.json and run2/portfolio.json both become
  // portfolio, so --label run1 --label run2 keeps them distinct. The option set equals that of the
  // brief, family-report and portfolio commands; extend the four together if an option is added
  // for one of them.
  return Cmd<CombineMeasurementsCalibrationCampaignPortfolioStability>(
             "combine-measurements-calibration-campaign-portfolio-stability",
             "Build a stability report from multiple portfolio artifacts",
             "Build a stability report from multiple portfolio artifacts.\n\nThis is a pure post-processing step over "
             "existing portfolio JSON files.")
      .runs<&commands::cmd_combine_measurements_calibration_campaign_portfolio_stability>()
      .add(&CombineMeasurementsCalibrationCampaignPortfolioStability::input,
           opt("input").short_name('i').path().repeatable().help("Input calibration-campaign portfolio JSON files"))
      .add(
          &CombineMeasurementsCalibrationCampaignPortfolioStability::label,
          opt("label").text().repeatable().help("Optional run labels aligned 1:1 with --input. Defaults to file stems"))
      .add(&CombineMeasurementsCalibrationCampaignPortfolioStability::format,
           opt("format").choice(artifact_format_list()).def("json").help("Output format"))
      .add(&CombineMeasurementsCalibrationCampaignPortfolioStability::output,
           opt("output").short_name('o').path().help("Output file. Defaults to stdout"))
      .add(&CombineMeasurementsCalibrationCampaignPortfolioStability::json_metrics,
           opt("json-metrics").path().help("Also write standardized metrics JSON"));
}

}  // namespace qx::cli::grammar
