// Solver parity: one study run with two solver choices (lhs and rhs) and the
// two runs compared scenario by scenario. Runners produce both studies in
// process; comparators take two finished study documents (so they serve
// documents read back from files as well); the renderers give the reports'
// Markdown.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "combination_studies/calibration_campaign.hpp"
#include "combination_studies/scenario_study.hpp"

namespace qx::combination_studies {

// The two baselines compared.
struct MeasurementCombinationSolverParityBaseline {
  std::string lhs_optimizer_method;
  std::string rhs_optimizer_method;
  double mu_abs_diff = 0.0;
  double sigma_abs_diff = 0.0;
  double sigma_rel_diff = 0.0;
  double chi2_abs_diff = 0.0;
  std::optional<double> q_star_abs_diff;  // none unless both sides carry a q*
};

struct MeasurementCombinationScenarioSolverParityEntry {
  std::string name;
  std::vector<ScenarioErrorOnErrorAssignment> assignments;
  std::string lhs_optimizer_method;
  std::string rhs_optimizer_method;
  double mu_abs_diff = 0.0;
  double sigma_abs_diff = 0.0;
  double sigma_rel_diff = 0.0;
  double chi2_abs_diff = 0.0;
  std::optional<double> q_star_abs_diff;
  bool same_supported_systematics = true;
  std::vector<std::string> lhs_supported_systematics;
  std::vector<std::string> rhs_supported_systematics;
  bool lhs_all_perturbative_within_threshold = true;
  bool rhs_all_perturbative_within_threshold = true;
};

struct MeasurementCombinationScenarioSolverParitySummary {
  std::uint64_t n_scenarios = 0;
  double max_mu_abs_diff = 0.0;
  std::string max_mu_abs_diff_scenario;
  double max_sigma_rel_diff = 0.0;
  std::string max_sigma_rel_diff_scenario;
  double max_q_star_abs_diff = 0.0;
  std::string max_q_star_abs_diff_scenario;
  bool all_scenarios_converged = true;
};

struct MeasurementCombinationScenarioStudySolverParityReport {
  std::string schema_version;
  std::string poi;
  double ci_level = 0.0;
  std::string lhs_solver;
  std::string rhs_solver;
  std::string stability;
  MeasurementCombinationSolverParityBaseline baseline;
  std::vector<MeasurementCombinationScenarioSolverParityEntry> scenarios;
  MeasurementCombinationScenarioSolverParitySummary aggregate;
};

struct MeasurementCombinationCalibrationCampaignSolverParityEntry {
  std::string name;
  std::vector<ScenarioErrorOnErrorAssignment> assignments;
  std::string lhs_fit_optimizer_method;
  std::string rhs_fit_optimizer_method;
  double fit_mu_abs_diff = 0.0;
  double fit_sigma_abs_diff = 0.0;
  double fit_sigma_rel_diff = 0.0;
  std::optional<double> fit_q_star_abs_diff;
  double mean_sigma_star_to_sigma_ratio_center_abs_diff = 0.0;
  double sigma_star_ge_sigma_fraction_abs_diff = 0.0;
  double bartlett_improves_mean_q_fraction_abs_diff = 0.0;
  std::string lhs_toy_generation_method;
  std::string rhs_toy_generation_method;
};

struct MeasurementCombinationCalibrationCampaignSolverParitySummary {
  std::uint64_t n_scenarios = 0;
  double max_fit_mu_abs_diff = 0.0;
  std::string max_fit_mu_abs_diff_scenario;
  double max_fit_sigma_rel_diff = 0.0;
  std::string max_fit_sigma_rel_diff_scenario;
  double max_fit_q_star_abs_diff = 0.0;
  std::string max_fit_q_star_abs_diff_scenario;
  double max_calibration_ratio_center_abs_diff = 0.0;
  std::string max_calibration_ratio_center_abs_diff_scenario;
  bool all_scenarios_converged = true;
};

struct MeasurementCombinationCalibrationCampaignSolverParityReport {
  std::string schema_version;
  std::string poi;
  double ci_level = 0.0;
  std::uint64_t n_toys = 0;
  std::vector<std::uint64_t> seeds;
  std::string lhs_solver;
  std::string rhs_solver;
  std::string stability;
  MeasurementCombinationSolverParityBaseline baseline;
  std::vector<MeasurementCombinationCalibrationCampaignSolverParityEntry> scenarios;
  MeasurementCombinationCalibrationCampaignSolverParitySummary aggregate;
};

// How far two results lie apart: |mu| and |sigma| differences, the sigma
// difference over max(|sigma_a|, |sigma_b|) floored at 1e-12 (a NaN side
// gives way to the other), |chi2| difference and the q* difference when both
// carry one.
struct ResultGap {
  double mu_abs_diff = 0.0;
  double sigma_abs_diff = 0.0;
  double sigma_rel_diff = 0.0;
  double chi2_abs_diff = 0.0;
  std::optional<double> q_star_abs_diff;
};
ResultGap result_gap(const MeasurementCombinationResult& lhs, const MeasurementCombinationResult& rhs);

// Checks in order: lhs then rhs schema_version (Validation "unsupported lhs
// scenario study schema_version '{}'", "... rhs ..."), then Computation
// "scenario solver parity requires matching POIs: lhs='{}' rhs='{}'",
// "scenario solver parity requires matching ci_level: lhs={} rhs={}" (more
// than 1e-12 apart), "scenario solver parity reports produced different
// scenario counts", "scenario solver parity mismatch: lhs='{}' rhs='{}'".
CoreResult<MeasurementCombinationScenarioStudySolverParityReport> compare_scenario_study_reports(
    const MeasurementCombinationScenarioStudyReport& lhs, const MeasurementCombinationScenarioStudyReport& rhs,
    std::string_view lhs_label, std::string_view rhs_label);

// As above for two campaigns ("campaign solver parity ..."), with the n_toys
// and seed checks between ci_level and the scenario count.
CoreResult<MeasurementCombinationCalibrationCampaignSolverParityReport> compare_calibration_campaign_reports(
    const MeasurementCombinationCalibrationCampaignReport& lhs,
    const MeasurementCombinationCalibrationCampaignReport& rhs, std::string_view lhs_label, std::string_view rhs_label);

// The study with the lhs solver, then with the rhs solver (the rhs run is not
// started when the lhs run fails), then the comparison labelled with the two
// solver names.
CoreResult<MeasurementCombinationScenarioStudySolverParityReport> scenario_study_solver_parity(
    const MeasurementCombinationSpec& spec, const MeasurementCombinationScenarioStudySpec& scenarios, double ci_level,
    CombinationSolver lhs_solver, CombinationSolver rhs_solver);

CoreResult<MeasurementCombinationCalibrationCampaignSolverParityReport> calibration_campaign_solver_parity(
    const MeasurementCombinationSpec& spec, const MeasurementCombinationScenarioStudySpec& scenarios, double ci_level,
    CombinationSolver lhs_solver, CombinationSolver rhs_solver, std::uint64_t n_toys,
    const std::vector<std::uint64_t>& seeds);

// Validation "unsupported scenario-study solver parity schema_version '{}'" /
// "unsupported calibration-campaign solver parity schema_version '{}'" for a
// report of another kind.
CoreResult<std::string> render_scenario_study_solver_parity_markdown(
    const MeasurementCombinationScenarioStudySolverParityReport& report);
CoreResult<std::string> render_calibration_campaign_solver_parity_markdown(
    const MeasurementCombinationCalibrationCampaignSolverParityReport& report);

}  // namespace qx::combination_studies
