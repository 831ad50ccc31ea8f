// The engine's entry and the scenario derivation; see combine.hpp.
#include "combination/combine.hpp"

#include <cmath>
#include <optional>
#include <utility>
#include <vector>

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

// A profile interval whose end lies on a bound of mu: the profile had not
// risen to its target there, so the true end lies beyond what the fits
// explore (50 spreads of the measurements on either side). Refused rather
// than reported as the interval.
CoreResult<MeasurementCombinationResult> within_mu_bounds(CoreResult<MeasurementCombinationResult> r,
                                                          const CombinationProblem& p) {
  if (!r) return r;
  const auto [lo, hi] = p.mu_bounds;
  const ConfidenceInterval& ci = r->confidence_interval;
  const bool at_lower = !(ci.lower > lo);
  if (!at_lower && ci.upper < hi) return r;
  return core::fail(CoreError::computation(
      "the profile-likelihood interval of " + p.poi + " at level " + message_number(ci.ci_level) + " reaches the " +
      (at_lower ? "lower" : "upper") + " bound of the fits, " + message_number(at_lower ? lo : hi) +
      ", before the profile likelihood reaches the level: the interval is wider than the fits explore, 50 spreads "
      "of the measurements on either side"));
}

// The analytic path expands the likelihood in eps^2, and inside the
// validity radius that expansion can still be far off when an error on
// error is large (eps 5: sigma 0.089 where the profile gives 0.128). Auto
// keeps it only where the likelihood itself agrees: with the thetas and
// variances fitted at each end of the analytic interval, the profile must
// have risen from its value at the analytic estimate by the interval's
// target to within 1% (each end then within about 0.5% of the interval's
// half-width).
constexpr double kAutoAgreement = 0.01;

bool exact_profile_agrees(const CombinationHandle& handle, const MeasurementCombinationResult& r, double ci_level) {
  PaperGvmObjective objective(handle);
  const std::vector<inference::Bound> bounds = paper_parameter_bounds(objective);
  const std::optional<PaperWarmStart> warm = perturbative_paper_warm_start(objective, ci_level);
  if (!warm) return false;
  const inference::OptimizerConfig config = precise_fit_config();
  const auto value_at = [&](double mu, const std::vector<double>& start) -> std::optional<double> {
    auto fit = fit_with_fixed_mu(objective, bounds, start, mu, config);
    if (!fit || !std::isfinite(fit->fval)) return std::nullopt;
    return fit->fval;
  };
  const auto centre = value_at(r.mu_hat, warm->center);
  if (!centre) return false;
  const double rise = chi2_quantile_one_dof(ci_level) / 2.0;
  const ConfidenceInterval& ci = r.confidence_interval;
  for (const auto& [mu, end] : {std::pair{ci.lower, &warm->lower}, std::pair{ci.upper, &warm->upper}}) {
    const auto at_end = value_at(mu, *end ? (*end)->params : warm->center);
    if (!at_end || !(std::fabs(*at_end - *centre - rise) <= kAutoAgreement * rise)) return false;
  }
  return true;
}

CoreResult<MeasurementCombinationResult> combine_auto(const CombinationHandle& handle, double ci_level) {
  auto outcome = combine_analytic_perturbative_profile(handle, ci_level);
  if (!outcome) return core::fail(outcome.error());
  if (outcome->within && exact_profile_agrees(handle, *outcome->result, ci_level)) {
    return with_auto_labels(std::move(*outcome->result), CombinationSolver::AnalyticPerturbative);
  }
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
  const CombinationProblem& p = *handle->problem;
  switch (solver) {
    case CombinationSolver::Numerical:
      return within_mu_bounds(combine_numerical_profile(*handle, ci_level), p);
    case CombinationSolver::NumericalPaper:
      return within_mu_bounds(combine_numerical_paper(*handle, ci_level, std::nullopt), p);
    case CombinationSolver::AnalyticPerturbative:
      return within_mu_bounds(combine_analytic_perturbative(*handle, ci_level), p);
    case CombinationSolver::Auto:
      break;
  }
  return within_mu_bounds(combine_auto(*handle, ci_level), p);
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
