// Scenario study: a combination redone with other error-on-error settings.
// The spec is combined unchanged (the baseline), then once per scenario of a
// scenarios document with every error_on_error set to 0 except those the
// scenario assigns, and each scenario is compared with the baseline.
//
// The scenario combinations run on the process pool by the collection rule
// of core/parallel_join.hpp; the report does not depend on the number of
// workers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "combination/combine.hpp"
#include "combination_studies/schemas.hpp"
#include "core/error.hpp"

namespace qx::combination_studies {

using combination::CombinationSolver;
using combination::MeasurementCombinationResult;
using combination::MeasurementCombinationScenarioSpec;
using combination::MeasurementCombinationSpec;
using combination::ScenarioErrorOnErrorAssignment;
using core::CoreError;
using core::CoreResult;

// The scenarios document ("tarvelin_measurement_combination_scenarios_v0").
struct MeasurementCombinationScenarioStudySpec {
  std::string schema_version;
  std::vector<MeasurementCombinationScenarioSpec> scenarios;
};

struct MeasurementCombinationScenarioComparison {
  double mu_shift_from_baseline = 0.0;
  double abs_mu_shift_from_baseline = 0.0;
  double sigma_ratio_to_baseline = 0.0;
  double interval_width_ratio_to_baseline = 0.0;
  double chi2_delta_from_baseline = 0.0;
  std::optional<double> max_perturbative_condition;  // none without condition values
  bool all_perturbative_within_threshold = true;
  std::vector<std::string> supported_systematics;
};

struct MeasurementCombinationScenarioResult {
  std::string name;
  std::vector<ScenarioErrorOnErrorAssignment> assignments;
  MeasurementCombinationResult result;
  MeasurementCombinationScenarioComparison comparison;
};

struct MeasurementCombinationScenarioStudySummary {
  std::uint64_t n_scenarios = 0;
  bool all_converged = true;
  bool all_perturbative_within_threshold = true;
  double min_sigma_ratio_to_baseline = 0.0;
  double max_sigma_ratio_to_baseline = 0.0;
  std::string largest_abs_mu_shift_scenario;
  double largest_abs_mu_shift = 0.0;
  std::string widest_interval_scenario;
  double widest_interval_ratio_to_baseline = 0.0;
  std::uint64_t max_supported_systematics = 0;
};

struct MeasurementCombinationScenarioStudyReport {
  std::string schema_version;
  std::string poi;
  double ci_level = 0.0;
  std::string stability;
  MeasurementCombinationResult baseline;
  std::vector<MeasurementCombinationScenarioResult> scenarios;
  MeasurementCombinationScenarioStudySummary aggregate;
};

// What a scenario is compared against, taken once from the baseline result.
struct BaselineReference {
  double mu_hat = 0.0;
  double chi2 = 0.0;
  double interval_width = 0.0;  // upper - lower, not floored
  double sigma_floor = 1e-12;   // max(sigma, 1e-12); a NaN sigma gives 1e-12

  static BaselineReference of(const MeasurementCombinationResult& baseline);
  // sigma / sigma_floor and width / max(interval_width, 1e-12) (a NaN width
  // gives 1e-12) of another result's interval.
  double sigma_ratio(const MeasurementCombinationResult& r) const;
  double width_ratio(const MeasurementCombinationResult& r) const;
};

// Validation, in this order: the schema_version ("unsupported scenario study
// schema_version '{}'"), "scenario study requires at least one scenario",
// then per scenario in order "scenario study contains an empty scenario
// name" (empty after trimming Unicode white space), "duplicate scenario name
// '{}'" (exact bytes), and per assignment "scenario '{}' has negative
// error_on_error for systematic '{}'", "scenario '{}' references unknown
// systematic '{}'", "scenario '{}' contains duplicate systematic assignment
// '{}'". Then the baseline combination (its error returned unchanged), then
// every scenario; of failing scenarios the first in document order is
// reported, after all have run.
CoreResult<MeasurementCombinationScenarioStudyReport> run_scenario_study(
    const MeasurementCombinationSpec& spec, const MeasurementCombinationScenarioStudySpec& scenarios, double ci_level,
    CombinationSolver solver);

// One scenario: its spec (apply_scenario_error_on_error), its combination and
// its comparison with the baseline.
CoreResult<MeasurementCombinationScenarioResult> evaluate_combination_scenario(
    const MeasurementCombinationSpec& spec, const MeasurementCombinationScenarioSpec& scenario,
    const BaselineReference& baseline, double ci_level, CombinationSolver solver);

// The aggregate of the scenario results in document order: AND of the
// converged and within-threshold flags (the baseline not included), min and
// max sigma ratio from +inf / -inf skipping NaN, the largest shift and the
// widest interval from -inf with the name of the first scenario that holds
// them (strictly greater takes over; NaN never), the largest count of
// supported systematics.
MeasurementCombinationScenarioStudySummary summarize_scenario_results(
    std::uint64_t n_scenarios, const std::vector<MeasurementCombinationScenarioResult>& results);

// The checks of the scenarios document against the spec (the first part of
// run_scenario_study), for callers that run scenarios themselves.
CoreResult<void> validate_scenario_study(const MeasurementCombinationSpec& spec,
                                         const MeasurementCombinationScenarioStudySpec& scenarios);

}  // namespace qx::combination_studies
