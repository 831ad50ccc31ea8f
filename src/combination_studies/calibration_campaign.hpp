// Calibration campaign: the toy calibration study repeated for every scenario
// of a scenario study, each scenario's fit and calibration set beside the
// study's baseline.
//
// The scenario study runs first; the per-scenario calibration studies then run
// on the process pool by the collection rule of core/parallel_join.hpp, each
// one's seeds in sequence inside its worker, so nothing nests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "combination/calibration.hpp"
#include "combination_studies/scenario_study.hpp"

namespace qx::combination_studies {

using combination::MeasurementCombinationCalibrationStudySummary;

struct MeasurementCombinationCalibrationCampaignComparison {
  double fit_sigma_ratio_to_baseline = 0.0;
  double fit_interval_width_ratio_to_baseline = 0.0;
  double calibration_min_mean_sigma_star_to_sigma_ratio = 0.0;
  double calibration_max_mean_sigma_star_to_sigma_ratio = 0.0;
  double calibration_max_abs_ratio_delta_from_reference = 0.0;
  double calibration_min_sigma_star_ge_sigma_fraction = 0.0;
  double bartlett_improves_mean_q_fraction = 0.0;
};

struct MeasurementCombinationCalibrationCampaignScenario {
  std::string name;
  std::vector<ScenarioErrorOnErrorAssignment> assignments;
  MeasurementCombinationResult fit;
  MeasurementCombinationCalibrationStudySummary calibration;
  MeasurementCombinationCalibrationCampaignComparison comparison;
};

struct MeasurementCombinationCalibrationCampaignSummary {
  std::uint64_t n_scenarios = 0;
  bool all_converged = true;
  bool all_calibration_sigma_star_ge_sigma_fraction_ge_0_99 = true;
  double max_fit_sigma_ratio_to_baseline = 0.0;
  double min_fit_sigma_ratio_to_baseline = 0.0;
  double max_calibration_mean_sigma_star_to_sigma_ratio = 0.0;
  double min_calibration_mean_sigma_star_to_sigma_ratio = 0.0;
  std::string widest_fit_interval_scenario;
  std::string highest_calibration_sigma_ratio_scenario;
};

struct MeasurementCombinationCalibrationCampaignReport {
  std::string schema_version;
  std::string poi;
  double ci_level = 0.0;
  std::uint64_t n_toys = 0;
  std::vector<std::uint64_t> seeds;
  std::string stability;
  MeasurementCombinationResult baseline;
  std::vector<MeasurementCombinationCalibrationCampaignScenario> scenarios;
  MeasurementCombinationCalibrationCampaignSummary aggregate;
};

// Validation "calibration campaign requires at least one seed" before
// anything else; then run_scenario_study (its errors unchanged) and one
// calibration study per scenario (errors of the scenario's spec and of
// run_calibration_study unchanged; the first failing scenario in document
// order is reported after all have run).
CoreResult<MeasurementCombinationCalibrationCampaignReport> run_calibration_campaign(
    const MeasurementCombinationSpec& spec, const MeasurementCombinationScenarioStudySpec& scenarios, double ci_level,
    CombinationSolver solver, std::uint64_t n_toys, const std::vector<std::uint64_t>& seeds);

// The aggregate of the campaign scenarios in document order: AND of the fit
// convergence flags and of (min sigma*>=sigma fraction >= 0.99, NaN false),
// min / max fit sigma ratio and calibration ratio extremes from +inf / -inf
// skipping NaN, and the names of the first scenarios with the widest fit
// interval and the highest calibration ratio (strictly greater takes over).
MeasurementCombinationCalibrationCampaignSummary summarize_campaign_scenarios(
    std::uint64_t n_scenarios, const std::vector<MeasurementCombinationCalibrationCampaignScenario>& scenarios);

// One scenario: its spec, its calibration study over the seeds and the
// comparison of its scenario-study fit with the baseline.
CoreResult<MeasurementCombinationCalibrationCampaignScenario> calibrate_campaign_scenario(
    const MeasurementCombinationSpec& spec, const MeasurementCombinationScenarioSpec& scenario,
    const MeasurementCombinationResult& fit, const BaselineReference& baseline, double ci_level,
    CombinationSolver solver, std::uint64_t n_toys, const std::vector<std::uint64_t>& seeds);

}  // namespace qx::combination_studies
