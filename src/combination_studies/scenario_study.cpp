// Scenario study; see scenario_study.hpp.
#include "combination_studies/scenario_study.hpp"

#include <cmath>
#include <limits>
#include <set>
#include <string_view>

#include "combination_studies/ranking.hpp"
#include "core/parallel_join.hpp"
#include "core/text_utf8.hpp"

namespace qx::combination_studies {

namespace comb = combination;

namespace {

using core::invalid;

using core::single_quoted;

// The largest condition value from the first one on, NaN skipped; none for
// an empty list.
std::optional<double> max_condition(const std::vector<double>& values) {
  if (values.empty()) return std::nullopt;
  double m = values.front();
  for (std::size_t i = 1; i < values.size(); ++i) m = max_skipping_nan(m, values[i]);
  return m;
}

// Stops at the first false flag. An empty list gives true, so a result without validity flags
// counts as within threshold, while max_condition gives none for an empty list.
bool all_true(const std::vector<bool>& flags) {
  for (bool f : flags) {
    if (!f) return false;
  }
  return true;
}

}  // namespace

// Copies plain numbers out of the result, so the reference stays valid after the baseline result
// itself is moved away, as run_scenario_study does.
BaselineReference BaselineReference::of(const MeasurementCombinationResult& baseline) {
  BaselineReference ref;
  ref.mu_hat = baseline.mu_hat;
  ref.chi2 = baseline.goodness_of_fit.chi2;
  ref.interval_width = baseline.confidence_interval.upper - baseline.confidence_interval.lower;
  // std::fmax returns the other operand when one is NaN, so the divisor is at least 1e-12: a sigma
  // of 0.5 stays 0.5, a sigma of 0 becomes 1e-12.
  ref.sigma_floor = std::fmax(baseline.confidence_interval.sigma, 1e-12);
  return ref;
}

double BaselineReference::sigma_ratio(const MeasurementCombinationResult& r) const {
  return r.confidence_interval.sigma / sigma_floor;
}

double BaselineReference::width_ratio(const MeasurementCombinationResult& r) const {
  // The floor is applied here because interval_width is stored raw. A width of 2.5 against a
  // baseline of 2.0 gives 1.25; a baseline width of 0 divides by 1e-12 instead of by zero.
  return (r.confidence_interval.upper - r.confidence_interval.lower) / std::fmax(interval_width, 1e-12);
}

CoreResult<void> validate_scenario_study(const MeasurementCombinationSpec& spec,
                                         const MeasurementCombinationScenarioStudySpec& scenarios) {
  if (scenarios.schema_version != kScenariosSchema) {
    return invalid("unsupported scenario study schema_version " + single_quoted(scenarios.schema_version));
  }
  if (scenarios.scenarios.empty()) return invalid("scenario study requires at least one scenario");
  // The sets in this function hold views into spec and scenarios rather than copies, so neither
  // may change while the checks run.
  std::set<std::string_view> systematic_names;
  for (const auto& s : spec.systematics) systematic_names.insert(s.name);
  std::set<std::string_view> seen_names;
  for (const MeasurementCombinationScenarioSpec& scenario : scenarios.scenarios) {
    // Trimming serves only the emptiness test. The duplicate check below uses the untrimmed name,
    // so "a" and "a " count as two scenarios.
    if (core::trim_unicode(scenario.name).empty()) return invalid("scenario study contains an empty scenario name");
    if (!seen_names.insert(scenario.name).second)
      return invalid("duplicate scenario name " + single_quoted(scenario.name));
    // Created anew for each scenario: the same systematic may be assigned in several scenarios,
    // but once at most within one. An empty assignment list passes.
    std::set<std::string_view> assigned;
    for (const ScenarioErrorOnErrorAssignment& a : scenario.error_on_error) {
      const std::string where = "scenario " + single_quoted(scenario.name);
      // Zero is accepted. This check comes before the name lookup, so a negative value for an
      // unknown systematic is reported as negative.
      if (a.value < 0.0) {
        return invalid(where + " has negative error_on_error for systematic " + single_quoted(a.systematic));
      }
      if (!systematic_names.contains(a.systematic)) {
        return invalid(where + " references unknown systematic " + single_quoted(a.systematic));
      }
      if (!assigned.insert(a.systematic).second) {
        return invalid(where + " contains duplicate systematic assignment " + single_quoted(a.systematic));
      }
    }
  }
  return {};
}

CoreResult<MeasurementCombinationScenarioResult> evaluate_combination_scenario(
    const MeasurementCombinationSpec& spec, const MeasurementCombinationScenarioSpec& scenario,
    const BaselineReference& baseline, double ci_level, CombinationSolver solver) {
  // Works on a separate spec, leaving the caller's spec unchanged for the other scenarios that
  // share it.
  auto modified = comb::apply_scenario_error_on_error(spec, scenario);
  if (!modified) return core::fail(std::move(modified.error()));
  auto result = comb::combine_measurements(*modified, ci_level, solver);
  if (!result) return core::fail(std::move(result.error()));

  MeasurementCombinationScenarioComparison c;
  // Signed, scenario minus baseline: 1.2 against a baseline of 1.5 gives -0.3, and the absolute
  // shift on the next line gives 0.3. The chi2 delta below has the same direction.
  c.mu_shift_from_baseline = result->mu_hat - baseline.mu_hat;
  c.abs_mu_shift_from_baseline = std::fabs(c.mu_shift_from_baseline);
  c.sigma_ratio_to_baseline = baseline.sigma_ratio(*result);
  c.interval_width_ratio_to_baseline = baseline.width_ratio(*result);
  c.chi2_delta_from_baseline = result->goodness_of_fit.chi2 - baseline.chi2;
  c.supported_systematics = result->diagnostics.bartlett.supported_systematics;
  // Refers into *result, so everything taken from it must be read before the result is moved into
  // the output below.
  const auto& validity = result->diagnostics.perturbative_validity;
  c.max_perturbative_condition = max_condition(validity.condition_values);
  c.all_perturbative_within_threshold = all_true(validity.within_threshold);

  MeasurementCombinationScenarioResult out;
  out.name = scenario.name;
  out.assignments = scenario.error_on_error;
  // Must stay after the comparison is filled in, since the ratios, flags and systematics above are
  // read from this result.
  out.result = std::move(*result);
  out.comparison = std::move(c);
  return out;
}

MeasurementCombinationScenarioStudySummary summarize_scenario_results(
    std::uint64_t n_scenarios, const std::vector<MeasurementCombinationScenarioResult>& results) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  MeasurementCombinationScenarioStudySummary agg;
  // Taken from the caller as given, not counted from results.
  agg.n_scenarios = n_scenarios;
  // Infinite starting values let the first non-NaN ratio replace both bounds. With no such ratio
  // they stay at +inf and -inf, so a reader of the summary must expect infinities.
  agg.min_sigma_ratio_to_baseline = kInf;
  agg.max_sigma_ratio_to_baseline = -kInf;
  // The name stays empty and the value -inf until a shift is accepted. For shifts 0.1, 0.3, 0.3 in
  // document order, the second scenario is named, since the third only ties.
  RunningMax largest_shift{-kInf, ""};
  RunningMax widest{-kInf, ""};
  for (const MeasurementCombinationScenarioResult& r : results) {
    const auto& c = r.comparison;
    agg.all_converged = agg.all_converged && r.result.converged;
    agg.all_perturbative_within_threshold =
        agg.all_perturbative_within_threshold && c.all_perturbative_within_threshold;
    agg.min_sigma_ratio_to_baseline = min_skipping_nan(agg.min_sigma_ratio_to_baseline, c.sigma_ratio_to_baseline);
    agg.max_sigma_ratio_to_baseline = max_skipping_nan(agg.max_sigma_ratio_to_baseline, c.sigma_ratio_to_baseline);
    largest_shift.offer(c.abs_mu_shift_from_baseline, r.name);
    widest.offer(c.interval_width_ratio_to_baseline, r.name);
    // The template argument is spelled out because size() returns std::size_t, which on some
    // platforms is a different type from std::uint64_t, and std::max could not deduce a common
    // one.
    agg.max_supported_systematics =
        std::max<std::uint64_t>(agg.max_supported_systematics, c.supported_systematics.size());
  }
  agg.largest_abs_mu_shift = largest_shift.value;
  agg.largest_abs_mu_shift_scenario = std::move(largest_shift.name);
  agg.widest_interval_ratio_to_baseline = widest.value;
  agg.widest_interval_scenario = std::move(widest.name);
  return agg;
}

CoreResult<MeasurementCombinationScenarioStudyReport> run_scenario_study(
    const MeasurementCombinationSpec& spec, const MeasurementCombinationScenarioStudySpec& scenarios, double ci_level,
    CombinationSolver solver) {
  // Validation comes before any combination runs, so a malformed scenarios document costs no
  // fitting work.
  if (auto ok = validate_scenario_study(spec, scenarios); !ok) return core::fail(std::move(ok.error()));
  auto baseline = comb::combine_measurements(spec, ci_level, solver);
  if (!baseline) return core::fail(std::move(baseline.error()));
  // Taken before the baseline is moved into the report below; the scenario tasks read this small
  // copy rather than the full result.
  const BaselineReference reference = BaselineReference::of(*baseline);

  // Each task is identified by its scenario index and reads the shared inputs without changing
  // them, so the captures by reference need no locking. A new shared output written in this lambda
  // would break that.
  auto results =
      core::try_collect<MeasurementCombinationScenarioResult>(scenarios.scenarios.size(), [&](std::size_t i) {
        return evaluate_combination_scenario(spec, scenarios.scenarios[i], reference, ci_level, solver);
      });
  if (!results) return core::fail(std::move(results.error()));

  MeasurementCombinationScenarioStudyReport report;
  report.schema_version = std::string(kScenarioStudySchema);
  report.poi = spec.poi;
  report.ci_level = ci_level;
  report.stability = std::string(kResearchGrade);
  report.baseline = std::move(*baseline);
  report.scenarios = std::move(*results);
  // Reads report.scenarios because results has been moved from by now. The order of the list
  // matters: ties for the largest shift or the widest interval go to the earlier scenario.
  report.aggregate = summarize_scenario_results(scenarios.scenarios.size(), report.scenarios);
  return report;
}

}  // namespace qx::combination_studies
