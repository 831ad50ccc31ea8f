// Solver-parity digests: a parity report ranked and labelled by its solver
// gaps, scenario by scenario, with its Markdown. Pure steps over a finished
// report. Rows keep the report's order; rank 1 is always the largest gap.
// The dominant scenarios are the report aggregate's, taken as they stand.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "combination_studies/solver_parity.hpp"

namespace qx::combination_studies {

struct MeasurementCombinationScenarioStudySolverParityDigestScenario {
  std::string name;
  std::uint64_t n_assignments = 0;
  std::uint64_t mu_gap_rank = 0;
  std::uint64_t sigma_gap_rank = 0;
  std::uint64_t q_star_gap_rank = 0;
  double mu_abs_diff = 0.0;
  double sigma_rel_diff = 0.0;
  std::optional<double> q_star_abs_diff;
  bool same_supported_systematics = true;
  bool both_perturbative_within_threshold = true;
  std::string label;
};

struct MeasurementCombinationScenarioStudySolverParityDigestSummary {
  std::uint64_t n_scenarios = 0;
  double max_mu_abs_diff = 0.0;
  double max_sigma_rel_diff = 0.0;
  double max_q_star_abs_diff = 0.0;
  std::uint64_t n_supported_systematics_mismatch_scenarios = 0;
  std::uint64_t n_perturbative_overlap_failure_scenarios = 0;
  std::vector<std::string> supported_systematics_mismatch_scenarios;
  std::vector<std::string> perturbative_overlap_failure_scenarios;
};

struct MeasurementCombinationScenarioStudySolverParityDigest {
  std::string schema_version;
  std::string source_schema_version;
  std::string poi;
  double ci_level = 0.0;
  std::string lhs_solver;
  std::string rhs_solver;
  std::string stability;
  MeasurementCombinationSolverParityBaseline baseline;
  std::string dominant_mu_gap_scenario;
  std::string dominant_sigma_gap_scenario;
  std::string dominant_q_star_gap_scenario;
  MeasurementCombinationScenarioStudySolverParityDigestSummary aggregate;
  std::vector<MeasurementCombinationScenarioStudySolverParityDigestScenario> scenarios;
};

struct MeasurementCombinationCalibrationCampaignSolverParityDigestScenario {
  std::string name;
  std::uint64_t n_assignments = 0;
  std::uint64_t fit_gap_rank = 0;
  std::uint64_t calibration_gap_rank = 0;
  double fit_mu_abs_diff = 0.0;
  double fit_sigma_rel_diff = 0.0;
  std::optional<double> fit_q_star_abs_diff;
  double calibration_ratio_center_abs_diff = 0.0;
  double sigma_star_ge_sigma_fraction_abs_diff = 0.0;
  double bartlett_improves_mean_q_fraction_abs_diff = 0.0;
  bool same_toy_generation_method = true;
  std::string label;
};

struct MeasurementCombinationCalibrationCampaignSolverParityDigestSummary {
  std::uint64_t n_scenarios = 0;
  double max_fit_mu_abs_diff = 0.0;
  double max_fit_sigma_rel_diff = 0.0;
  double max_fit_q_star_abs_diff = 0.0;
  double max_calibration_ratio_center_abs_diff = 0.0;
  std::uint64_t n_toy_generation_method_mismatch_scenarios = 0;
  std::vector<std::string> toy_generation_method_mismatch_scenarios;
};

struct MeasurementCombinationCalibrationCampaignSolverParityDigest {
  std::string schema_version;
  std::string source_schema_version;
  std::string poi;
  double ci_level = 0.0;
  std::string lhs_solver;
  std::string rhs_solver;
  std::string stability;
  std::uint64_t n_toys = 0;
  std::vector<std::uint64_t> seeds;
  MeasurementCombinationSolverParityBaseline baseline;
  std::string dominant_fit_gap_scenario;
  std::string dominant_calibration_gap_scenario;
  MeasurementCombinationCalibrationCampaignSolverParityDigestSummary aggregate;
  std::vector<MeasurementCombinationCalibrationCampaignSolverParityDigestScenario> scenarios;
};

// Validation "unsupported scenario-study solver parity schema_version '{}'",
// then "scenario-study solver parity digest requires at least one scenario".
CoreResult<MeasurementCombinationScenarioStudySolverParityDigest> digest_scenario_study_solver_parity(
    const MeasurementCombinationScenarioStudySolverParityReport& report);

// Validation "unsupported calibration-campaign solver parity schema_version
// '{}'", then "calibration-campaign solver parity digest requires at least
// one scenario".
CoreResult<MeasurementCombinationCalibrationCampaignSolverParityDigest> digest_calibration_campaign_solver_parity(
    const MeasurementCombinationCalibrationCampaignSolverParityReport& report);

// Validation "unsupported scenario-study solver parity digest schema_version
// '{}'" / "unsupported calibration-campaign solver parity digest
// schema_version '{}'".
CoreResult<std::string> render_scenario_study_solver_parity_digest_markdown(
    const MeasurementCombinationScenarioStudySolverParityDigest& digest);
CoreResult<std::string> render_calibration_campaign_solver_parity_digest_markdown(
    const MeasurementCombinationCalibrationCampaignSolverParityDigest& digest);

}  // namespace qx::combination_studies
