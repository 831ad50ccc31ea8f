// The metrics maps of the measurement-combination commands.
#include "cli/commands/combination_metrics.hpp"

#include "cli/commands/combination_frame.hpp"
#include "combination_studies/schemas.hpp"

namespace qx::cli::commands::combination {

namespace {

using documents::CombinationMetrics;

// The figures every run command takes from its specification and options.
CombinationMetrics spec_figures(const comb::MeasurementCombinationSpec& spec, const RunOptions& options) {
  // Fields not set here keep the defaults of CombinationMetrics; each caller adds its own figures
  // on top.
  CombinationMetrics m;
  m.input_schema_version = spec.schema_version;
  m.poi = spec.poi;
  m.ci_level = options.ci_level;
  return m;
}

// The same with the specification's sizes (every run command but the
// parity runs).
CombinationMetrics sized_spec_figures(const comb::MeasurementCombinationSpec& spec, const RunOptions& options) {
  // Builds on spec_figures, so a field added there reaches the parity runs as well, while one
  // added here does not.
  CombinationMetrics m = spec_figures(spec, options);
  // Sizes are widened to the fixed 64-bit type of the metrics, whatever the width of size_t.
  m.n_measurements = static_cast<std::uint64_t>(spec.measurements.size());
  m.n_systematics = static_cast<std::uint64_t>(spec.systematics.size());
  return m;
}

// Takes the map by value and hands it back, so it can be wrapped around either spec_figures or
// sized_spec_figures in a single expression.
CombinationMetrics with_scenario_schema(CombinationMetrics m,
                                        const studies::MeasurementCombinationScenarioStudySpec& scenarios) {
  // Kept apart from input_schema_version, which already holds the version of the combination
  // specification; these commands read two documents.
  m.scenario_schema_version = scenarios.schema_version;
  return m;
}

}  // namespace

// Specification sizes and level come from the shared helper, the estimate and the diagnostics from
// the fit result; no toy or seed figure is set, as no such option is read here.
CombinationMetrics combine_metrics(const comb::MeasurementCombinationSpec& spec, const RunOptions& options,
                                   const comb::MeasurementCombinationResult& result) {
  CombinationMetrics m = sized_spec_figures(spec, options);
  m.mu_hat = result.mu_hat;
  // This is the solver asked for: with `auto` the metrics say "auto", even though the result came
  // from a concrete method. The copy into std::string gives the map its own text.
  m.solver = std::string(solver_label(options.solver));
  // The two flags are reported side by side, so a reader can see a request for error-on-error next
  // to whether it was supported.
  m.requested_error_on_error = result.diagnostics.requested_error_on_error;
  m.supports_error_on_error = result.diagnostics.supports_error_on_error;
  return m;
}

// A calibration with one seed: the seed itself is recorded, where the study below records only how
// many seeds there were.
CombinationMetrics calibrate_metrics(const comb::MeasurementCombinationSpec& spec, const RunOptions& options,
                                     const comb::MeasurementCombinationCalibrationReport& report) {
  CombinationMetrics m = sized_spec_figures(spec, options);
  m.solver = std::string(solver_label(options.solver));
  // Toy count and seed are taken from the options, not from the report, so they show what was
  // requested.
  m.n_toys = options.n_toys;
  m.seed = options.seed;
  // The means with and without the star are both copied with the report's own verdict on them;
  // nothing is recomputed here, so the three agree exactly as far as the report does.
  m.mean_q = report.summary.mean_q;
  m.mean_q_star = report.summary.mean_q_star;
  m.bartlett_improves_mean_q = report.summary.bartlett_improves_mean_q;
  return m;
}

// Calibration repeated over several seeds: n_seeds takes the place of the single seed, and
// options.seed is not reported.
CombinationMetrics calibrate_study_metrics(const comb::MeasurementCombinationSpec& spec, const RunOptions& options,
                                           const comb::MeasurementCombinationCalibrationStudyReport& report) {
  CombinationMetrics m = sized_spec_figures(spec, options);
  m.solver = std::string(solver_label(options.solver));
  m.n_toys = options.n_toys;
  m.n_seeds = options.n_seeds;
  // The minimum and maximum bound the mean ratio as the report's aggregate gives them; no per-seed
  // value enters the metrics.
  m.min_mean_sigma_star_to_sigma_ratio = report.aggregate.min_mean_sigma_star_to_sigma_ratio;
  m.max_mean_sigma_star_to_sigma_ratio = report.aggregate.max_mean_sigma_star_to_sigma_ratio;
  // An absolute deviation from the reference, so its sign is lost: a shift of -0.02 and one of
  // 0.02 both appear as 0.02.
  m.max_abs_mean_sigma_star_to_sigma_ratio_delta_from_reference =
      report.aggregate.max_abs_mean_sigma_star_to_sigma_ratio_delta_from_reference;
  return m;
}

// Describes a run over two inputs, the combination specification and the scenario list; both
// schema versions are recorded, but the sizes are those of the combination specification.
CombinationMetrics scenario_study_metrics(const comb::MeasurementCombinationSpec& spec,
                                          const studies::MeasurementCombinationScenarioStudySpec& scenarios,
                                          const RunOptions& options,
                                          const studies::MeasurementCombinationScenarioStudyReport& report) {
  CombinationMetrics m = with_scenario_schema(sized_spec_figures(spec, options), scenarios);
  m.solver = std::string(solver_label(options.solver));
  // The count is the one the report's aggregate gives, not the length of the scenario
  // specification.
  m.n_scenarios = report.aggregate.n_scenarios;
  m.max_sigma_ratio_to_baseline = report.aggregate.max_sigma_ratio_to_baseline;
  // Scenarios are named by the report; how ties are settled is decided where the aggregate is
  // made, not here.
  m.widest_interval_scenario = report.aggregate.widest_interval_scenario;
  m.largest_abs_mu_shift_scenario = report.aggregate.largest_abs_mu_shift_scenario;
  return m;
}

// Joins the figures of a scenario study with those of a seeded calibration: the fit ratios
// describe intervals relative to the baseline, the calibration ratios describe sigma star relative
// to sigma.
CombinationMetrics calibration_campaign_metrics(
    const comb::MeasurementCombinationSpec& spec, const studies::MeasurementCombinationScenarioStudySpec& scenarios,
    const RunOptions& options, const studies::MeasurementCombinationCalibrationCampaignReport& report) {
  // A reference into `report`, which outlives this call; the assignments below copy from it, so
  // the returned map does not depend on the report.
  const auto& a = report.aggregate;
  CombinationMetrics m = with_scenario_schema(sized_spec_figures(spec, options), scenarios);
  m.solver = std::string(solver_label(options.solver));
  m.n_scenarios = a.n_scenarios;
  m.n_toys = options.n_toys;
  m.n_seeds = options.n_seeds;
  // Fit and calibration ranges stay in separate fields because their ratios have different
  // denominators: the baseline's sigma for the fit, sigma itself for the calibration.
  m.min_fit_sigma_ratio_to_baseline = a.min_fit_sigma_ratio_to_baseline;
  m.max_fit_sigma_ratio_to_baseline = a.max_fit_sigma_ratio_to_baseline;
  m.min_calibration_mean_sigma_star_to_sigma_ratio = a.min_calibration_mean_sigma_star_to_sigma_ratio;
  m.max_calibration_mean_sigma_star_to_sigma_ratio = a.max_calibration_mean_sigma_star_to_sigma_ratio;
  m.widest_fit_interval_scenario = a.widest_fit_interval_scenario;
  m.highest_calibration_sigma_ratio_scenario = a.highest_calibration_sigma_ratio_scenario;
  return m;
}

// Compares two solvers over the same scenarios. It fills lhs_solver and rhs_solver and leaves
// `solver` unset, since no single solver describes the run.
CombinationMetrics scenario_parity_metrics(
    const comb::MeasurementCombinationSpec& spec, const studies::MeasurementCombinationScenarioStudySpec& scenarios,
    const RunOptions& options, const studies::MeasurementCombinationScenarioStudySolverParityReport& report) {
  const auto& a = report.aggregate;
  // Starts from spec_figures rather than sized_spec_figures, so a parity run carries no
  // measurement or systematic counts.
  CombinationMetrics m = with_scenario_schema(spec_figures(spec, options), scenarios);
  // options.solver is the left side here. Swapping these two lines would mislabel the sides
  // without changing any difference below, as the absolute ones have no direction.
  m.lhs_solver = std::string(solver_label(options.solver));
  m.rhs_solver = std::string(solver_label(options.rhs_solver));
  m.n_scenarios = a.n_scenarios;
  // Each maximum is copied on its own and may stem from a different scenario, so the three need
  // not describe one and the same fit.
  m.max_mu_abs_diff = a.max_mu_abs_diff;
  m.max_sigma_rel_diff = a.max_sigma_rel_diff;
  m.max_q_star_abs_diff = a.max_q_star_abs_diff;
  return m;
}

// The campaign counterpart of scenario_parity_metrics: it adds the toy and seed counts and splits
// the gaps into fit and calibration.
CombinationMetrics campaign_parity_metrics(
    const comb::MeasurementCombinationSpec& spec, const studies::MeasurementCombinationScenarioStudySpec& scenarios,
    const RunOptions& options, const studies::MeasurementCombinationCalibrationCampaignSolverParityReport& report) {
  const auto& a = report.aggregate;
  CombinationMetrics m = with_scenario_schema(spec_figures(spec, options), scenarios);
  m.lhs_solver = std::string(solver_label(options.solver));
  m.rhs_solver = std::string(solver_label(options.rhs_solver));
  m.n_scenarios = a.n_scenarios;
  // These counts come from the options, whereas campaign_parity_from_reports_metrics has no
  // options and takes them from the parity report.
  m.n_toys = options.n_toys;
  m.n_seeds = options.n_seeds;
  m.max_fit_mu_abs_diff = a.max_fit_mu_abs_diff;
  m.max_fit_sigma_rel_diff = a.max_fit_sigma_rel_diff;
  m.max_fit_q_star_abs_diff = a.max_fit_q_star_abs_diff;
  // The one calibration gap reported; the three fit gaps above do not cover it.
  m.max_calibration_ratio_center_abs_diff = a.max_calibration_ratio_center_abs_diff;
  return m;
}

// Works from two stored reports instead of a run. The reports `lhs` and `rhs` supply only their
// schema versions; the remaining figures come from the parity report, and the solver names from
// the arguments.
CombinationMetrics scenario_parity_from_reports_metrics(
    const studies::MeasurementCombinationScenarioStudyReport& lhs,
    const studies::MeasurementCombinationScenarioStudyReport& rhs, CombinationSolver lhs_solver,
    CombinationSolver rhs_solver, const studies::MeasurementCombinationScenarioStudySolverParityReport& report) {
  CombinationMetrics m;
  // Each side has its own version field, so two inputs written under different schemas remain
  // distinguishable.
  m.lhs_input_schema_version = lhs.schema_version;
  m.rhs_input_schema_version = rhs.schema_version;
  m.output_schema_version = report.schema_version;
  m.poi = report.poi;
  // The labels repeat what the caller passed, not anything found in the stored reports; a caller
  // that swaps the solvers but not the reports gets wrong labels.
  m.lhs_solver = std::string(solver_label(lhs_solver));
  m.rhs_solver = std::string(solver_label(rhs_solver));
  m.n_scenarios = report.aggregate.n_scenarios;
  m.max_mu_abs_diff = report.aggregate.max_mu_abs_diff;
  m.max_sigma_rel_diff = report.aggregate.max_sigma_rel_diff;
  return m;
}

// Same division of sources as scenario_parity_from_reports_metrics, with the fit and calibration
// gaps of a campaign.
CombinationMetrics campaign_parity_from_reports_metrics(
    const studies::MeasurementCombinationCalibrationCampaignReport& lhs,
    const studies::MeasurementCombinationCalibrationCampaignReport& rhs, CombinationSolver lhs_solver,
    CombinationSolver rhs_solver, const studies::MeasurementCombinationCalibrationCampaignSolverParityReport& report) {
  const auto& a = report.aggregate;
  CombinationMetrics m;
  m.lhs_input_schema_version = lhs.schema_version;
  m.rhs_input_schema_version = rhs.schema_version;
  m.output_schema_version = report.schema_version;
  m.poi = report.poi;
  m.lhs_solver = std::string(solver_label(lhs_solver));
  m.rhs_solver = std::string(solver_label(rhs_solver));
  m.n_scenarios = a.n_scenarios;
  m.n_toys = report.n_toys;
  // Derived from the seed list the report carries: three listed seeds give 3, and an empty list
  // gives 0.
  m.n_seeds = static_cast<std::uint64_t>(report.seeds.size());
  m.max_fit_mu_abs_diff = a.max_fit_mu_abs_diff;
  m.max_fit_sigma_rel_diff = a.max_fit_sigma_rel_diff;
  m.max_calibration_ratio_center_abs_diff = a.max_calibration_ratio_center_abs_diff;
  return m;
}

// `report` is read for its schema version alone; the other figures come from the digest, so the
// metrics match the document the command writes.
CombinationMetrics scenario_parity_digest_metrics(
    const studies::MeasurementCombinationScenarioStudySolverParityReport& report,
    const studies::MeasurementCombinationScenarioStudySolverParityDigest& digest) {
  CombinationMetrics m;
  m.input_schema_version = report.schema_version;
  m.output_schema_version = digest.schema_version;
  m.poi = digest.poi;
  // Copied as stored in the digest, without solver_label, because this function is given no solver
  // option to translate.
  m.lhs_solver = digest.lhs_solver;
  m.rhs_solver = digest.rhs_solver;
  m.n_scenarios = digest.aggregate.n_scenarios;
  m.dominant_mu_gap_scenario = digest.dominant_mu_gap_scenario;
  m.dominant_sigma_gap_scenario = digest.dominant_sigma_gap_scenario;
  m.dominant_q_star_gap_scenario = digest.dominant_q_star_gap_scenario;
  return m;
}

// Like the scenario digest, but names one dominant scenario for the fit and one for the
// calibration instead of one per fitted quantity.
CombinationMetrics campaign_parity_digest_metrics(
    const studies::MeasurementCombinationCalibrationCampaignSolverParityReport& report,
    const studies::MeasurementCombinationCalibrationCampaignSolverParityDigest& digest) {
  CombinationMetrics m;
  m.input_schema_version = report.schema_version;
  m.output_schema_version = digest.schema_version;
  m.poi = digest.poi;
  m.lhs_solver = digest.lhs_solver;
  m.rhs_solver = digest.rhs_solver;
  m.n_scenarios = digest.aggregate.n_scenarios;
  m.dominant_fit_gap_scenario = digest.dominant_fit_gap_scenario;
  m.dominant_calibration_gap_scenario = digest.dominant_calibration_gap_scenario;
  m.n_toys = digest.n_toys;
  // The digest holds the seeds as a list, so the count is its length, while n_toys above is
  // already a number.
  m.n_seeds = static_cast<std::uint64_t>(digest.seeds.size());
  return m;
}

// Condenses one campaign, not a comparison, so no solver fields are filled.
CombinationMetrics campaign_digest_metrics(const studies::MeasurementCombinationCalibrationCampaignReport& report,
                                           const studies::MeasurementCombinationCalibrationCampaignDigest& digest) {
  CombinationMetrics m;
  m.input_schema_version = report.schema_version;
  m.output_schema_version = digest.schema_version;
  m.poi = digest.poi;
  m.n_scenarios = digest.aggregate.n_scenarios;
  m.dominant_fit_scenario = digest.dominant_fit_scenario;
  m.dominant_calibration_scenario = digest.dominant_calibration_scenario;
  // Counted by the digest's aggregate; what qualifies as neutral is settled there, and this line
  // only passes the number on.
  m.n_calibration_neutral_scenarios = digest.aggregate.n_calibration_neutral_scenarios;
  return m;
}

// First of five maps for documents built upon one another: digests feed the brief, briefs the
// family report, family reports the matrix, matrices the portfolio, portfolios the stability
// report. The schema constant in each names the previous stage.
CombinationMetrics brief_metrics(const studies::MeasurementCombinationCalibrationCampaignBrief& brief) {
  CombinationMetrics m;
  m.input_schema_version = std::string(studies::kCampaignDigestSchema);
  m.output_schema_version = brief.schema_version;
  // emplace makes the field present whatever brief.shared_poi holds, so the map records that this
  // command reports on a shared parameter at all.
  m.shared_poi.emplace(brief.shared_poi);
  m.pois = brief.pois;
  m.n_artifacts = brief.aggregate.n_artifacts;
  m.highest_fit_inflation_label = brief.aggregate.highest_fit_inflation_label;
  m.highest_calibration_inflation_label = brief.aggregate.highest_calibration_inflation_label;
  return m;
}

// Follows brief_metrics one stage up: the input schema is that of the brief, and the leaders are
// families instead of labelled artifacts.
CombinationMetrics family_report_metrics(const studies::MeasurementCombinationCalibrationCampaignFamilyReport& report) {
  CombinationMetrics m;
  m.input_schema_version = std::string(studies::kCampaignBriefSchema);
  m.output_schema_version = report.schema_version;
  m.shared_poi.emplace(report.shared_poi);
  m.pois = report.pois;
  m.n_families = report.aggregate.n_families;
  m.family_with_highest_fit_inflation = report.aggregate.family_with_highest_fit_inflation;
  m.family_with_highest_calibration_inflation = report.aggregate.family_with_highest_calibration_inflation;
  return m;
}

// Reports whole orderings rather than only the leading family, so the ranks below the first are
// kept too.
CombinationMetrics family_matrix_metrics(const studies::MeasurementCombinationCalibrationCampaignFamilyMatrix& matrix) {
  CombinationMetrics m;
  m.input_schema_version = std::string(studies::kFamilyReportSchema);
  m.output_schema_version = matrix.schema_version;
  m.shared_poi.emplace(matrix.shared_poi);
  m.pois = matrix.pois;
  m.n_families = matrix.aggregate.n_families;
  // The three orders are independent copies: a family may stand first by fit and last by
  // calibration, and the joint order is the aggregate's own, not merged here.
  m.fit_order = matrix.aggregate.fit_order;
  m.calibration_order = matrix.aggregate.calibration_order;
  m.joint_order = matrix.aggregate.joint_order;
  return m;
}

// Returns to single leaders, now among portfolios, with a joint severity leader beside the fit and
// calibration ones.
CombinationMetrics portfolio_metrics(const studies::MeasurementCombinationCalibrationCampaignPortfolioReport& report) {
  const auto& a = report.aggregate;
  CombinationMetrics m;
  m.input_schema_version = std::string(studies::kFamilyMatrixSchema);
  m.output_schema_version = report.schema_version;
  m.shared_poi.emplace(report.shared_poi);
  m.pois = report.pois;
  m.n_portfolios = a.n_portfolios;
  m.portfolio_with_highest_fit_inflation = a.portfolio_with_highest_fit_inflation;
  m.portfolio_with_highest_calibration_inflation = a.portfolio_with_highest_calibration_inflation;
  m.portfolio_with_highest_joint_severity = a.portfolio_with_highest_joint_severity;
  return m;
}

// The last stage: its inputs are portfolio reports, counted as runs, and its figures say what
// stayed the same across them.
CombinationMetrics portfolio_stability_metrics(
    const studies::MeasurementCombinationCalibrationCampaignPortfolioStabilityReport& report) {
  const auto& a = report.aggregate;
  CombinationMetrics m;
  m.input_schema_version = std::string(studies::kPortfolioSchema);
  m.output_schema_version = report.schema_version;
  m.shared_poi.emplace(report.shared_poi);
  m.pois = report.pois;
  m.n_runs = a.n_runs;
  // Taken over as the aggregate holds them; whether a leader or order counts as stable is decided
  // there, so a change to that rule needs no change here.
  m.stable_fit_leader = a.stable_fit_leader;
  m.stable_calibration_leader = a.stable_calibration_leader;
  m.stable_joint_order = a.stable_joint_order;
  return m;
}

}  // namespace qx::cli::commands::combination
