// The entry of the measurement-combination engine: checks a specification
// and a confidence level and hands the combination to exactly one solver
// path. Also the derivation of a scenario's specification (which systematics
// carry an error on their error, and how large) and the labels of the
// automatic solver choice.
//
// Thread safety: calls keep no state; several may run at once on pool
// workers. The solvers search the two ends of a profile interval as a
// fork-join pair on the process pool.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "combination/result.hpp"
#include "combination/spec.hpp"

namespace qx::combination {

// Combines `spec` at confidence level ci_level (0 < ci_level < 1):
// validate_combination_spec, then Validation "ci_level must satisfy
// 0 < ci_level < 1, got={}", then the preparation of the problem; the closed
// form when no systematic has error_on_error > 0, whatever the solver;
// otherwise the chosen solver. With Auto the analytic perturbative path is
// tried first and the numerical-paper fit runs when the combination lies
// outside its validity radius; the result then carries the two solver labels.
// A total covariance of lower rank than the number of measurements is
// combined through its pseudo-inverse with rank - 1 degrees of freedom, and
// logged as a warning naming the dependent measurements. A profile interval
// that reaches a bound of mu (the end lies beyond what the fits explore) is
// refused as a Computation error naming the bound.
CoreResult<MeasurementCombinationResult> combine_measurements(const MeasurementCombinationSpec& spec, double ci_level,
                                                              CombinationSolver solver);

// ("auto", "analytic-perturbative") when the effective solver is the analytic
// perturbative one, else ("auto", "numerical-paper").
std::pair<std::string, std::string> set_auto_solver_labels(CombinationSolver effective);

struct ScenarioErrorOnErrorAssignment {
  std::string systematic;  // a systematic name of the base spec
  double value = 0.0;      // the error_on_error it gets
};

struct MeasurementCombinationScenarioSpec {
  std::string name;
  std::vector<ScenarioErrorOnErrorAssignment> error_on_error;
};

// A copy of `spec` in which every error_on_error is 0 except those the
// scenario assigns (the first systematic of that name; a later assignment
// overwrites an earlier one). Validation "scenario '{}' references unknown
// systematic '{}'".
CoreResult<MeasurementCombinationSpec> apply_scenario_error_on_error(
    const MeasurementCombinationSpec& spec, const MeasurementCombinationScenarioSpec& scenario);

}  // namespace qx::combination
