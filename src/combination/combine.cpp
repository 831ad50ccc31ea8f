// The engine's entry and the scenario derivation; see combine.hpp.
#include "combination/combine.hpp"

#include "combination/analytic.hpp"
#include "combination/numerical.hpp"
#include "combination/paper.hpp"
#include "combination/statistics.hpp"
#include "core/log.hpp"

namespace qx::combination {

namespace {

bool has_uncertain_systematic(const MeasurementCombinationSpec& spec) {
  for (const SystematicSource& s : spec.systematics) {
    if (s.error_on_error > 0.0) return true;
  }
  return false;
}

MeasurementCombinationResult with_auto_labels(MeasurementCombinationResult r, CombinationSolver effective) {
  auto [requested, chosen] = set_auto_solver_labels(effective);
  r.diagnostics.requested_solver = std::move(requested);
  r.diagnostics.effective_solver = std::move(chosen);
  return r;
}

CoreResult<MeasurementCombinationResult> combine_auto(const CombinationHandle& handle, double ci_level) {
  auto outcome = combine_analytic_perturbative_profile(handle, ci_level);
  if (!outcome) return core::fail(outcome.error());
  if (outcome->within) return with_auto_labels(std::move(*outcome->result), CombinationSolver::AnalyticPerturbative);
  auto paper = combine_numerical_paper(handle, ci_level, outcome->warm_start);
  if (!paper) return paper;
  return with_auto_labels(std::move(*paper), CombinationSolver::NumericalPaper);
}

}  // namespace

std::pair<std::string, std::string> set_auto_solver_labels(CombinationSolver effective) {
  return {"auto", effective == CombinationSolver::AnalyticPerturbative ? "analytic-perturbative" : "numerical-paper"};
}

CoreResult<MeasurementCombinationResult> combine_measurements(const MeasurementCombinationSpec& spec, double ci_level,
                                                              CombinationSolver solver) {
  if (auto ok = validate_combination_spec(spec); !ok) return core::fail(ok.error());
  if (!(ci_level > 0.0 && ci_level < 1.0)) {
    return core::fail(CoreError::validation("ci_level must satisfy 0 < ci_level < 1, got=" + message_number(ci_level)));
  }
  auto handle = combine_covariance_blue(spec);
  if (!handle) return core::fail(handle.error());
  if (auto warning = singular_covariance_warning(spec, *handle->problem)) {
    core::log::warn("qx::combination", *warning);
  }
  if (!has_uncertain_systematic(spec)) return combine_closed_form(*handle, ci_level);
  switch (solver) {
    case CombinationSolver::Numerical:
      return combine_numerical_profile(*handle, ci_level);
    case CombinationSolver::NumericalPaper:
      return combine_numerical_paper(*handle, ci_level, std::nullopt);
    case CombinationSolver::AnalyticPerturbative:
      return combine_analytic_perturbative(*handle, ci_level);
    case CombinationSolver::Auto:
      break;
  }
  return combine_auto(*handle, ci_level);
}

CoreResult<MeasurementCombinationSpec> apply_scenario_error_on_error(
    const MeasurementCombinationSpec& spec, const MeasurementCombinationScenarioSpec& scenario) {
  MeasurementCombinationSpec copy = spec;
  for (SystematicSource& s : copy.systematics) s.error_on_error = 0.0;
  for (const ScenarioErrorOnErrorAssignment& a : scenario.error_on_error) {
    SystematicSource* target = nullptr;
    for (SystematicSource& s : copy.systematics) {
      if (s.name == a.systematic) {
        target = &s;
        break;
      }
    }
    if (target == nullptr) {
      return core::fail(CoreError::validation("scenario '" + scenario.name + "' references unknown systematic '" +
                                              a.systematic + "'"));
    }
    target->error_on_error = a.value;
  }
  return copy;
}

}  // namespace qx::combination
