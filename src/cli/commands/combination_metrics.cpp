// The metrics maps of the measurement-combination commands.
#include "cli/commands/combination_metrics.hpp"

#include <nlohmann/json.hpp>

#include "cli/commands/combination_frame.hpp"
#include "combination_studies/schemas.hpp"
#include "core/json/values.hpp"

namespace qx::cli::commands::combination {

namespace {

namespace cj = core::json;
using Json = nlohmann::json;

// The figures every run command takes from its specification and options.
Json spec_figures(const comb::MeasurementCombinationSpec& spec, const RunOptions& options) {
  Json m = Json::object();
  m["input_schema_version"] = spec.schema_version;
  m["poi"] = spec.poi;
  m["ci_level"] = cj::json_f64_value(options.ci_level);
  return m;
}

// The same with the specification's sizes (every run command but the
// parity runs).
Json sized_spec_figures(const comb::MeasurementCombinationSpec& spec, const RunOptions& options) {
  Json m = spec_figures(spec, options);
  m["n_measurements"] = static_cast<std::uint64_t>(spec.measurements.size());
  m["n_systematics"] = static_cast<std::uint64_t>(spec.systematics.size());
  return m;
}

Json with_scenario_schema(Json m, const studies::MeasurementCombinationScenarioStudySpec& scenarios) {
  m["scenario_schema_version"] = scenarios.schema_version;
  return m;
}

Json optional_string(const std::optional<std::string>& text) { return cj::json_value_from_optional_string(text); }

}  // namespace

Json combine_metrics(const comb::MeasurementCombinationSpec& spec, const RunOptions& options,
                     const comb::MeasurementCombinationResult& result) {
  Json m = sized_spec_figures(spec, options);
  m["mu_hat"] = cj::json_f64_value(result.mu_hat);
  m["solver"] = solver_label(options.solver);
  m["requested_error_on_error"] = result.diagnostics.requested_error_on_error;
  m["supports_error_on_error"] = result.diagnostics.supports_error_on_error;
  return m;
}

Json calibrate_metrics(const comb::MeasurementCombinationSpec& spec, const RunOptions& options,
                       const comb::MeasurementCombinationCalibrationReport& report) {
  Json m = sized_spec_figures(spec, options);
  m["solver"] = solver_label(options.solver);
  m["n_toys"] = options.n_toys;
  m["seed"] = options.seed;
  m["mean_q"] = cj::json_f64_value(report.summary.mean_q);
  m["mean_q_star"] = cj::json_f64_value(report.summary.mean_q_star);
  m["bartlett_improves_mean_q"] = report.summary.bartlett_improves_mean_q;
  return m;
}

Json calibrate_study_metrics(const comb::MeasurementCombinationSpec& spec, const RunOptions& options,
                             const comb::MeasurementCombinationCalibrationStudyReport& report) {
  Json m = sized_spec_figures(spec, options);
  m["solver"] = solver_label(options.solver);
  m["n_toys"] = options.n_toys;
  m["n_seeds"] = options.n_seeds;
  m["min_mean_sigma_star_to_sigma_ratio"] = cj::json_f64_value(report.aggregate.min_mean_sigma_star_to_sigma_ratio);
  m["max_mean_sigma_star_to_sigma_ratio"] = cj::json_f64_value(report.aggregate.max_mean_sigma_star_to_sigma_ratio);
  m["max_abs_mean_sigma_star_to_sigma_ratio_delta_from_reference"] =
      cj::json_f64_value(report.aggregate.max_abs_mean_sigma_star_to_sigma_ratio_delta_from_reference);
  return m;
}

Json scenario_study_metrics(const comb::MeasurementCombinationSpec& spec,
                            const studies::MeasurementCombinationScenarioStudySpec& scenarios,
                            const RunOptions& options,
                            const studies::MeasurementCombinationScenarioStudyReport& report) {
  Json m = with_scenario_schema(sized_spec_figures(spec, options), scenarios);
  m["solver"] = solver_label(options.solver);
  m["n_scenarios"] = report.aggregate.n_scenarios;
  m["max_sigma_ratio_to_baseline"] = cj::json_f64_value(report.aggregate.max_sigma_ratio_to_baseline);
  m["widest_interval_scenario"] = report.aggregate.widest_interval_scenario;
  m["largest_abs_mu_shift_scenario"] = report.aggregate.largest_abs_mu_shift_scenario;
  return m;
}

Json calibration_campaign_metrics(const comb::MeasurementCombinationSpec& spec,
                                  const studies::MeasurementCombinationScenarioStudySpec& scenarios,
                                  const RunOptions& options,
                                  const studies::MeasurementCombinationCalibrationCampaignReport& report) {
  const auto& a = report.aggregate;
  Json m = with_scenario_schema(sized_spec_figures(spec, options), scenarios);
  m["solver"] = solver_label(options.solver);
  m["n_scenarios"] = a.n_scenarios;
  m["n_toys"] = options.n_toys;
  m["n_seeds"] = options.n_seeds;
  m["min_fit_sigma_ratio_to_baseline"] = cj::json_f64_value(a.min_fit_sigma_ratio_to_baseline);
  m["max_fit_sigma_ratio_to_baseline"] = cj::json_f64_value(a.max_fit_sigma_ratio_to_baseline);
  m["min_calibration_mean_sigma_star_to_sigma_ratio"] =
      cj::json_f64_value(a.min_calibration_mean_sigma_star_to_sigma_ratio);
  m["max_calibration_mean_sigma_star_to_sigma_ratio"] =
      cj::json_f64_value(a.max_calibration_mean_sigma_star_to_sigma_ratio);
  m["widest_fit_interval_scenario"] = a.widest_fit_interval_scenario;
  m["highest_calibration_sigma_ratio_scenario"] = a.highest_calibration_sigma_ratio_scenario;
  return m;
}

Json scenario_parity_metrics(const comb::MeasurementCombinationSpec& spec,
                             const studies::MeasurementCombinationScenarioStudySpec& scenarios,
                             const RunOptions& options,
                             const studies::MeasurementCombinationScenarioStudySolverParityReport& report) {
  const auto& a = report.aggregate;
  Json m = with_scenario_schema(spec_figures(spec, options), scenarios);
  m["lhs_solver"] = solver_label(options.solver);
  m["rhs_solver"] = solver_label(options.rhs_solver);
  m["n_scenarios"] = a.n_scenarios;
  m["max_mu_abs_diff"] = cj::json_f64_value(a.max_mu_abs_diff);
  m["max_sigma_rel_diff"] = cj::json_f64_value(a.max_sigma_rel_diff);
  m["max_q_star_abs_diff"] = cj::json_f64_value(a.max_q_star_abs_diff);
  return m;
}

Json campaign_parity_metrics(const comb::MeasurementCombinationSpec& spec,
                             const studies::MeasurementCombinationScenarioStudySpec& scenarios,
                             const RunOptions& options,
                             const studies::MeasurementCombinationCalibrationCampaignSolverParityReport& report) {
  const auto& a = report.aggregate;
  Json m = with_scenario_schema(spec_figures(spec, options), scenarios);
  m["lhs_solver"] = solver_label(options.solver);
  m["rhs_solver"] = solver_label(options.rhs_solver);
  m["n_scenarios"] = a.n_scenarios;
  m["n_toys"] = options.n_toys;
  m["n_seeds"] = options.n_seeds;
  m["max_fit_mu_abs_diff"] = cj::json_f64_value(a.max_fit_mu_abs_diff);
  m["max_fit_sigma_rel_diff"] = cj::json_f64_value(a.max_fit_sigma_rel_diff);
  m["max_fit_q_star_abs_diff"] = cj::json_f64_value(a.max_fit_q_star_abs_diff);
  m["max_calibration_ratio_center_abs_diff"] = cj::json_f64_value(a.max_calibration_ratio_center_abs_diff);
  return m;
}

Json scenario_parity_from_reports_metrics(
    const studies::MeasurementCombinationScenarioStudyReport& lhs,
    const studies::MeasurementCombinationScenarioStudyReport& rhs, CombinationSolver lhs_solver,
    CombinationSolver rhs_solver, const studies::MeasurementCombinationScenarioStudySolverParityReport& report) {
  Json m = Json::object();
  m["lhs_input_schema_version"] = lhs.schema_version;
  m["rhs_input_schema_version"] = rhs.schema_version;
  m["output_schema_version"] = report.schema_version;
  m["poi"] = report.poi;
  m["lhs_solver"] = solver_label(lhs_solver);
  m["rhs_solver"] = solver_label(rhs_solver);
  m["n_scenarios"] = report.aggregate.n_scenarios;
  m["max_mu_abs_diff"] = cj::json_f64_value(report.aggregate.max_mu_abs_diff);
  m["max_sigma_rel_diff"] = cj::json_f64_value(report.aggregate.max_sigma_rel_diff);
  return m;
}

Json campaign_parity_from_reports_metrics(
    const studies::MeasurementCombinationCalibrationCampaignReport& lhs,
    const studies::MeasurementCombinationCalibrationCampaignReport& rhs, CombinationSolver lhs_solver,
    CombinationSolver rhs_solver, const studies::MeasurementCombinationCalibrationCampaignSolverParityReport& report) {
  const auto& a = report.aggregate;
  Json m = Json::object();
  m["lhs_input_schema_version"] = lhs.schema_version;
  m["rhs_input_schema_version"] = rhs.schema_version;
  m["output_schema_version"] = report.schema_version;
  m["poi"] = report.poi;
  m["lhs_solver"] = solver_label(lhs_solver);
  m["rhs_solver"] = solver_label(rhs_solver);
  m["n_scenarios"] = a.n_scenarios;
  m["n_toys"] = report.n_toys;
  m["n_seeds"] = static_cast<std::uint64_t>(report.seeds.size());
  m["max_fit_mu_abs_diff"] = cj::json_f64_value(a.max_fit_mu_abs_diff);
  m["max_fit_sigma_rel_diff"] = cj::json_f64_value(a.max_fit_sigma_rel_diff);
  m["max_calibration_ratio_center_abs_diff"] = cj::json_f64_value(a.max_calibration_ratio_center_abs_diff);
  return m;
}

Json scenario_parity_digest_metrics(const studies::MeasurementCombinationScenarioStudySolverParityReport& report,
                                    const studies::MeasurementCombinationScenarioStudySolverParityDigest& digest) {
  Json m = Json::object();
  m["input_schema_version"] = report.schema_version;
  m["output_schema_version"] = digest.schema_version;
  m["poi"] = digest.poi;
  m["lhs_solver"] = digest.lhs_solver;
  m["rhs_solver"] = digest.rhs_solver;
  m["n_scenarios"] = digest.aggregate.n_scenarios;
  m["dominant_mu_gap_scenario"] = digest.dominant_mu_gap_scenario;
  m["dominant_sigma_gap_scenario"] = digest.dominant_sigma_gap_scenario;
  m["dominant_q_star_gap_scenario"] = digest.dominant_q_star_gap_scenario;
  return m;
}

Json campaign_parity_digest_metrics(
    const studies::MeasurementCombinationCalibrationCampaignSolverParityReport& report,
    const studies::MeasurementCombinationCalibrationCampaignSolverParityDigest& digest) {
  Json m = Json::object();
  m["input_schema_version"] = report.schema_version;
  m["output_schema_version"] = digest.schema_version;
  m["poi"] = digest.poi;
  m["lhs_solver"] = digest.lhs_solver;
  m["rhs_solver"] = digest.rhs_solver;
  m["n_scenarios"] = digest.aggregate.n_scenarios;
  m["dominant_fit_gap_scenario"] = digest.dominant_fit_gap_scenario;
  m["dominant_calibration_gap_scenario"] = digest.dominant_calibration_gap_scenario;
  m["n_toys"] = digest.n_toys;
  m["n_seeds"] = static_cast<std::uint64_t>(digest.seeds.size());
  return m;
}

Json campaign_digest_metrics(const studies::MeasurementCombinationCalibrationCampaignReport& report,
                             const studies::MeasurementCombinationCalibrationCampaignDigest& digest) {
  Json m = Json::object();
  m["input_schema_version"] = report.schema_version;
  m["output_schema_version"] = digest.schema_version;
  m["poi"] = digest.poi;
  m["n_scenarios"] = digest.aggregate.n_scenarios;
  m["dominant_fit_scenario"] = digest.dominant_fit_scenario;
  m["dominant_calibration_scenario"] = digest.dominant_calibration_scenario;
  m["n_calibration_neutral_scenarios"] = digest.aggregate.n_calibration_neutral_scenarios;
  return m;
}

Json brief_metrics(const studies::MeasurementCombinationCalibrationCampaignBrief& brief) {
  Json m = Json::object();
  m["input_schema_version"] = studies::kCampaignDigestSchema;
  m["output_schema_version"] = brief.schema_version;
  m["shared_poi"] = optional_string(brief.shared_poi);
  m["pois"] = cj::json_array_from_strings(brief.pois);
  m["n_artifacts"] = brief.aggregate.n_artifacts;
  m["highest_fit_inflation_label"] = brief.aggregate.highest_fit_inflation_label;
  m["highest_calibration_inflation_label"] = brief.aggregate.highest_calibration_inflation_label;
  return m;
}

Json family_report_metrics(const studies::MeasurementCombinationCalibrationCampaignFamilyReport& report) {
  Json m = Json::object();
  m["input_schema_version"] = studies::kCampaignBriefSchema;
  m["output_schema_version"] = report.schema_version;
  m["shared_poi"] = optional_string(report.shared_poi);
  m["pois"] = cj::json_array_from_strings(report.pois);
  m["n_families"] = report.aggregate.n_families;
  m["family_with_highest_fit_inflation"] = report.aggregate.family_with_highest_fit_inflation;
  m["family_with_highest_calibration_inflation"] = report.aggregate.family_with_highest_calibration_inflation;
  return m;
}

Json family_matrix_metrics(const studies::MeasurementCombinationCalibrationCampaignFamilyMatrix& matrix) {
  Json m = Json::object();
  m["input_schema_version"] = studies::kFamilyReportSchema;
  m["output_schema_version"] = matrix.schema_version;
  m["shared_poi"] = optional_string(matrix.shared_poi);
  m["pois"] = cj::json_array_from_strings(matrix.pois);
  m["n_families"] = matrix.aggregate.n_families;
  m["fit_order"] = cj::json_array_from_strings(matrix.aggregate.fit_order);
  m["calibration_order"] = cj::json_array_from_strings(matrix.aggregate.calibration_order);
  m["joint_order"] = cj::json_array_from_strings(matrix.aggregate.joint_order);
  return m;
}

Json portfolio_metrics(const studies::MeasurementCombinationCalibrationCampaignPortfolioReport& report) {
  const auto& a = report.aggregate;
  Json m = Json::object();
  m["input_schema_version"] = studies::kFamilyMatrixSchema;
  m["output_schema_version"] = report.schema_version;
  m["shared_poi"] = optional_string(report.shared_poi);
  m["pois"] = cj::json_array_from_strings(report.pois);
  m["n_portfolios"] = a.n_portfolios;
  m["portfolio_with_highest_fit_inflation"] = a.portfolio_with_highest_fit_inflation;
  m["portfolio_with_highest_calibration_inflation"] = a.portfolio_with_highest_calibration_inflation;
  m["portfolio_with_highest_joint_severity"] = a.portfolio_with_highest_joint_severity;
  return m;
}

Json portfolio_stability_metrics(
    const studies::MeasurementCombinationCalibrationCampaignPortfolioStabilityReport& report) {
  const auto& a = report.aggregate;
  Json m = Json::object();
  m["input_schema_version"] = studies::kPortfolioSchema;
  m["output_schema_version"] = report.schema_version;
  m["shared_poi"] = optional_string(report.shared_poi);
  m["pois"] = cj::json_array_from_strings(report.pois);
  m["n_runs"] = a.n_runs;
  m["stable_fit_leader"] = a.stable_fit_leader;
  m["stable_calibration_leader"] = a.stable_calibration_leader;
  m["stable_joint_order"] = a.stable_joint_order;
  return m;
}

}  // namespace qx::cli::commands::combination
