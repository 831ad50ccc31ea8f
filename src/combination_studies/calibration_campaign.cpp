// Calibration campaign; see calibration_campaign.hpp.
#include "combination_studies/calibration_campaign.hpp"

#include <limits>

#include "combination_studies/ranking.hpp"
#include "core/parallel_join.hpp"

namespace qx::combination_studies {

namespace comb = combination;

// Measures how each scenario's fit and toy calibration compare with a common baseline fit.
// run_calibration_campaign first gets the baseline and all scenario fits from the scenario study,
// then hands each scenario with its finished fit to calibrate_campaign_scenario, which runs the
// toys on the scenario's own spec. summarize_campaign_scenarios finally folds the collected rows
// into flags, extremes and two scenario names. An error in any of the first two stages ends the
// campaign without a report.
CoreResult<MeasurementCombinationCalibrationCampaignScenario> calibrate_campaign_scenario(
    const MeasurementCombinationSpec& spec, const MeasurementCombinationScenarioSpec& scenario,
    const MeasurementCombinationResult& fit, const BaselineReference& baseline, double ci_level,
    CombinationSolver solver, std::uint64_t n_toys, const std::vector<std::uint64_t>& seeds) {
  auto modified = comb::apply_scenario_error_on_error(spec, scenario);
  if (!modified) return core::fail(std::move(modified.error()));
  auto study = comb::run_calibration_study(*modified, ci_level, solver, n_toys, seeds);
  if (!study) return core::fail(std::move(study.error()));
  // This is a reference into the study, whose aggregate is moved into the result further down, so
  // every read through it has to come before that move.
  const MeasurementCombinationCalibrationStudySummary& c = study->aggregate;

  MeasurementCombinationCalibrationCampaignComparison cmp;
  // Both baseline ratios use the fit passed in from the scenario study; the calibration figures
  // below come from the toys.
  cmp.fit_sigma_ratio_to_baseline = baseline.sigma_ratio(fit);
  cmp.fit_interval_width_ratio_to_baseline = baseline.width_ratio(fit);
  cmp.calibration_min_mean_sigma_star_to_sigma_ratio = c.min_mean_sigma_star_to_sigma_ratio;
  cmp.calibration_max_mean_sigma_star_to_sigma_ratio = c.max_mean_sigma_star_to_sigma_ratio;
  cmp.calibration_max_abs_ratio_delta_from_reference = c.max_abs_mean_sigma_star_to_sigma_ratio_delta_from_reference;
  cmp.calibration_min_sigma_star_ge_sigma_fraction = c.min_sigma_star_ge_sigma_fraction;
  cmp.bartlett_improves_mean_q_fraction = c.bartlett_improves_mean_q_fraction;

  MeasurementCombinationCalibrationCampaignScenario out;
  out.name = scenario.name;
  out.assignments = scenario.error_on_error;
  out.fit = fit;
  out.calibration = std::move(study->aggregate);
  out.comparison = cmp;
  return out;
}

MeasurementCombinationCalibrationCampaignSummary summarize_campaign_scenarios(
    std::uint64_t n_scenarios, const std::vector<MeasurementCombinationCalibrationCampaignScenario>& scenarios) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  MeasurementCombinationCalibrationCampaignSummary agg;
  // The count is the caller's number and is not derived from the vector passed beside it.
  agg.n_scenarios = n_scenarios;
  // Starting at the infinities lets the first number that is not NaN replace them. With no
  // scenarios they stay in the result, and both flags keep their initial true.
  agg.min_fit_sigma_ratio_to_baseline = kInf;
  agg.max_fit_sigma_ratio_to_baseline = -kInf;
  agg.min_calibration_mean_sigma_star_to_sigma_ratio = kInf;
  agg.max_calibration_mean_sigma_star_to_sigma_ratio = -kInf;
  RunningMax widest{-kInf, ""};
  RunningMax highest{-kInf, ""};
  for (const MeasurementCombinationCalibrationCampaignScenario& s : scenarios) {
    const auto& c = s.comparison;
    agg.all_converged = agg.all_converged && s.fit.converged;
    // A fraction of exactly 0.99 passes. One scenario below it turns the flag false for good,
    // since each step ANDs with the previous value.
    agg.all_calibration_sigma_star_ge_sigma_fraction_ge_0_99 =
        agg.all_calibration_sigma_star_ge_sigma_fraction_ge_0_99 &&
        c.calibration_min_sigma_star_ge_sigma_fraction >= 0.99;
    agg.min_fit_sigma_ratio_to_baseline =
        min_skipping_nan(agg.min_fit_sigma_ratio_to_baseline, c.fit_sigma_ratio_to_baseline);
    agg.max_fit_sigma_ratio_to_baseline =
        max_skipping_nan(agg.max_fit_sigma_ratio_to_baseline, c.fit_sigma_ratio_to_baseline);
    agg.min_calibration_mean_sigma_star_to_sigma_ratio = min_skipping_nan(
        agg.min_calibration_mean_sigma_star_to_sigma_ratio, c.calibration_min_mean_sigma_star_to_sigma_ratio);
    agg.max_calibration_mean_sigma_star_to_sigma_ratio = max_skipping_nan(
        agg.max_calibration_mean_sigma_star_to_sigma_ratio, c.calibration_max_mean_sigma_star_to_sigma_ratio);
    // This ranks by interval width ratio, while the extremes above use the sigma ratio, so the
    // scenario named here need not be the one with the largest fit sigma ratio.
    widest.offer(c.fit_interval_width_ratio_to_baseline, s.name);
    highest.offer(c.calibration_max_mean_sigma_star_to_sigma_ratio, s.name);
  }
  agg.widest_fit_interval_scenario = std::move(widest.name);
  agg.highest_calibration_sigma_ratio_scenario = std::move(highest.name);
  return agg;
}

CoreResult<MeasurementCombinationCalibrationCampaignReport> run_calibration_campaign(
    const MeasurementCombinationSpec& spec, const MeasurementCombinationScenarioStudySpec& scenarios, double ci_level,
    CombinationSolver solver, std::uint64_t n_toys, const std::vector<std::uint64_t>& seeds) {
  // Checked before the scenario study so that a call without seeds fails before any fit is run.
  if (seeds.empty()) return core::fail(CoreError::validation("calibration campaign requires at least one seed"));
  auto study = run_scenario_study(spec, scenarios, ci_level, solver);
  if (!study) return core::fail(std::move(study.error()));
  // Taken while the study still owns its baseline, which is moved into the report at the end.
  const BaselineReference reference = BaselineReference::of(study->baseline);

  auto results = core::try_collect<MeasurementCombinationCalibrationCampaignScenario>(
      scenarios.scenarios.size(), [&](std::size_t i) {
        // Index i pairs a scenario's definition with its fit, so the study's results must be in
        // the same order as the scenarios given. The callback captures by reference, so the study
        // and the reference must stay intact until the collection returns.
        return calibrate_campaign_scenario(spec, scenarios.scenarios[i], study->scenarios[i].result, reference,
                                           ci_level, solver, n_toys, seeds);
      });
  if (!results) return core::fail(std::move(results.error()));

  MeasurementCombinationCalibrationCampaignReport report;
  report.schema_version = std::string(kCampaignSchema);
  report.poi = spec.poi;
  report.ci_level = ci_level;
  report.n_toys = n_toys;
  report.seeds = seeds;
  report.stability = std::string(kResearchGrade);
  report.baseline = std::move(study->baseline);
  report.scenarios = std::move(*results);
  // The rows must already be in the report here, because the aggregate is computed from
  // report.scenarios after the results were moved there.
  report.aggregate = summarize_campaign_scenarios(scenarios.scenarios.size(), report.scenarios);
  return report;
}

}  // namespace qx::combination_studies
