// Solver-parity comparators and runners; see solver_parity.hpp.
#include <cmath>

#include "combination_studies/ranking.hpp"
#include "combination_studies/solver_parity.hpp"
#include "core/number_text.hpp"

namespace qx::combination_studies {

namespace comb = combination;

namespace {

using core::invalid;
// Used when two reports disagree with each other and so cannot be compared. An unsupported schema
// version in one report goes through invalid instead.
std::unexpected<CoreError> mismatch(std::string message) {
  return core::fail(CoreError::computation(std::move(message)));
}

using core::single_quoted;

// Shared by both comparators, so the baseline is measured by the same result_gap rules as the
// scenarios. The q_star difference may be absent and is passed on as absent.
MeasurementCombinationSolverParityBaseline baseline_record(const MeasurementCombinationResult& lhs,
                                                           const MeasurementCombinationResult& rhs) {
  const ResultGap gap = result_gap(lhs, rhs);
  MeasurementCombinationSolverParityBaseline b;
  b.lhs_optimizer_method = lhs.optimizer.method;
  b.rhs_optimizer_method = rhs.optimizer.method;
  b.mu_abs_diff = gap.mu_abs_diff;
  b.sigma_abs_diff = gap.sigma_abs_diff;
  b.sigma_rel_diff = gap.sigma_rel_diff;
  b.chi2_abs_diff = gap.chi2_abs_diff;
  b.q_star_abs_diff = gap.q_star_abs_diff;
  return b;
}

// The checks both comparators share after the schema versions.
CoreResult<void> check_same_study(std::string_view kind, const std::string& lhs_poi, const std::string& rhs_poi,
                                  double lhs_ci, double rhs_ci) {
  // The POI must match exactly; kind only supplies the first word of the message, "scenario" or
  // "campaign".
  if (lhs_poi != rhs_poi) {
    return mismatch(std::string(kind) + " solver parity requires matching POIs: lhs=" + single_quoted(lhs_poi) +
                    " rhs=" + single_quoted(rhs_poi));
  }
  // An absolute tolerance absorbs rounding in the last digits: levels 1e-13 apart pass, while 0.68
  // against 0.6800001 is refused. The reports then carry the lhs value.
  if (std::fabs(lhs_ci - rhs_ci) > 1e-12) {
    return mismatch(std::string(kind) + " solver parity requires matching ci_level: lhs=" +
                    core::format_shortest(lhs_ci) + " rhs=" + core::format_shortest(rhs_ci));
  }
  return {};
}

// The midpoint of the smallest and largest mean ratio, not an average over the individual ratios:
// 1.02 and 1.10 give 1.06, wherever the values between them lie.
double ratio_center(const MeasurementCombinationCalibrationStudySummary& c) {
  return (c.min_mean_sigma_star_to_sigma_ratio + c.max_mean_sigma_star_to_sigma_ratio) * 0.5;
}

}  // namespace

// All differences are absolute values, and the relative one divides by the larger sigma, so
// swapping lhs and rhs gives the same gap.
ResultGap result_gap(const MeasurementCombinationResult& lhs, const MeasurementCombinationResult& rhs) {
  ResultGap gap;
  const double a = lhs.confidence_interval.sigma;
  const double b = rhs.confidence_interval.sigma;
  gap.mu_abs_diff = std::fabs(lhs.mu_hat - rhs.mu_hat);
  gap.sigma_abs_diff = std::fabs(a - b);
  // Relative to the larger magnitude: sigmas 0.50 and 0.40 give 0.10 / 0.50 = 0.2. The 1e-12 floor
  // makes two zero sigmas give 0 instead of 0 / 0.
  gap.sigma_rel_diff = gap.sigma_abs_diff / std::fmax(std::fmax(std::fabs(a), std::fabs(b)), 1e-12);
  gap.chi2_abs_diff = std::fabs(lhs.goodness_of_fit.chi2 - rhs.goodness_of_fit.chi2);
  const auto& qa = lhs.diagnostics.bartlett.q_star;
  const auto& qb = rhs.diagnostics.bartlett.q_star;
  // Set only when both results have a q_star. If one side lacks it the difference stays absent,
  // which a reader can tell apart from a true difference of 0.
  if (qa && qb) gap.q_star_abs_diff = std::fabs(*qa - *qb);
  return gap;
}

CoreResult<MeasurementCombinationScenarioStudySolverParityReport> compare_scenario_study_reports(
    const MeasurementCombinationScenarioStudyReport& lhs, const MeasurementCombinationScenarioStudyReport& rhs,
    std::string_view lhs_label, std::string_view rhs_label) {
  // The schema versions are checked first, lhs before rhs, so if both are unsupported the lhs is
  // the one reported.
  if (lhs.schema_version != kScenarioStudySchema) {
    return invalid("unsupported lhs scenario study schema_version " + single_quoted(lhs.schema_version));
  }
  if (rhs.schema_version != kScenarioStudySchema) {
    return invalid("unsupported rhs scenario study schema_version " + single_quoted(rhs.schema_version));
  }
  if (auto ok = check_same_study("scenario", lhs.poi, rhs.poi, lhs.ci_level, rhs.ci_level); !ok) {
    return core::fail(std::move(ok.error()));
  }
  // The loop below indexes both lists with one counter, so equal lengths are a precondition for
  // reading rhs.scenarios[i].
  if (lhs.scenarios.size() != rhs.scenarios.size()) {
    return mismatch("scenario solver parity reports produced different scenario counts");
  }

  MeasurementCombinationScenarioStudySolverParityReport report;
  report.baseline = baseline_record(lhs.baseline, rhs.baseline);
  // The maxima start from the baseline gap, so "baseline" can be the name reported as the worst
  // scenario. It also keeps the title on a tie: if all differences are 0, the name stays
  // "baseline".
  RunningMax max_mu{report.baseline.mu_abs_diff, "baseline"};
  RunningMax max_sigma{report.baseline.sigma_rel_diff, "baseline"};
  // An absent q_star difference competes as 0.0 here, while report.baseline keeps it absent. A
  // maximum of 0 can therefore mean either equal values or nothing to compare.
  RunningMax max_q_star{report.baseline.q_star_abs_diff.value_or(0.0), "baseline"};
  // Starts from both baselines, so the final flag covers them too, unlike the aggregate of a
  // single scenario study.
  bool converged = lhs.baseline.converged && rhs.baseline.converged;
  report.scenarios.reserve(lhs.scenarios.size());
  for (std::size_t i = 0; i < lhs.scenarios.size(); ++i) {
    const MeasurementCombinationScenarioResult& a = lhs.scenarios[i];
    const MeasurementCombinationScenarioResult& b = rhs.scenarios[i];
    // Scenarios are paired by position, not looked up by name. The orders A, B and B, A fail at
    // the first pair although both hold the same names.
    if (a.name != b.name) {
      return mismatch("scenario solver parity mismatch: lhs=" + single_quoted(a.name) +
                      " rhs=" + single_quoted(b.name));
    }
    const ResultGap gap = result_gap(a.result, b.result);
    MeasurementCombinationScenarioSolverParityEntry e;
    e.name = a.name;
    // The assignments are taken from the lhs scenario to describe the pair.
    e.assignments = a.assignments;
    e.lhs_optimizer_method = a.result.optimizer.method;
    e.rhs_optimizer_method = b.result.optimizer.method;
    e.mu_abs_diff = gap.mu_abs_diff;
    e.sigma_abs_diff = gap.sigma_abs_diff;
    e.sigma_rel_diff = gap.sigma_rel_diff;
    e.chi2_abs_diff = gap.chi2_abs_diff;
    e.q_star_abs_diff = gap.q_star_abs_diff;
    e.lhs_supported_systematics = a.comparison.supported_systematics;
    e.rhs_supported_systematics = b.comparison.supported_systematics;
    e.same_supported_systematics = same_sequence(e.lhs_supported_systematics, e.rhs_supported_systematics);
    e.lhs_all_perturbative_within_threshold = a.comparison.all_perturbative_within_threshold;
    e.rhs_all_perturbative_within_threshold = b.comparison.all_perturbative_within_threshold;
    // The offers must come before the push_back below, which moves the entry and its name away.
    max_mu.offer(e.mu_abs_diff, e.name);
    max_sigma.offer(e.sigma_rel_diff, e.name);
    max_q_star.offer(e.q_star_abs_diff.value_or(0.0), e.name);
    converged = converged && a.result.converged && b.result.converged;
    report.scenarios.push_back(std::move(e));
  }

  // The report's identifying fields come from lhs; the checks above have established that rhs has
  // the same POI and, within the tolerance, the same level.
  report.schema_version = std::string(kScenarioParitySchema);
  report.poi = lhs.poi;
  report.ci_level = lhs.ci_level;
  // The labels are copied in as given and take no part in the comparison.
  report.lhs_solver = std::string(lhs_label);
  report.rhs_solver = std::string(rhs_label);
  report.stability = std::string(kResearchGrade);
  auto& agg = report.aggregate;
  // Counts the scenario pairs without the baseline, even though the baseline takes part in the
  // maxima and in the convergence flag.
  agg.n_scenarios = lhs.scenarios.size();
  agg.max_mu_abs_diff = max_mu.value;
  agg.max_mu_abs_diff_scenario = std::move(max_mu.name);
  agg.max_sigma_rel_diff = max_sigma.value;
  agg.max_sigma_rel_diff_scenario = std::move(max_sigma.name);
  agg.max_q_star_abs_diff = max_q_star.value;
  agg.max_q_star_abs_diff_scenario = std::move(max_q_star.name);
  agg.all_scenarios_converged = converged;
  return report;
}

CoreResult<MeasurementCombinationCalibrationCampaignSolverParityReport> compare_calibration_campaign_reports(
    const MeasurementCombinationCalibrationCampaignReport& lhs,
    const MeasurementCombinationCalibrationCampaignReport& rhs, std::string_view lhs_label,
    std::string_view rhs_label) {
  // The checks run from the cheapest to the scenario pairs: schema versions, POI and level, toy
  // count, seeds, then scenario count. The first one that fails decides the error.
  if (lhs.schema_version != kCampaignSchema) {
    return invalid("unsupported lhs calibration campaign schema_version " + single_quoted(lhs.schema_version));
  }
  if (rhs.schema_version != kCampaignSchema) {
    return invalid("unsupported rhs calibration campaign schema_version " + single_quoted(rhs.schema_version));
  }
  if (auto ok = check_same_study("campaign", lhs.poi, rhs.poi, lhs.ci_level, rhs.ci_level); !ok) {
    return core::fail(std::move(ok.error()));
  }
  // Toy count and seeds must be equal without tolerance, since calibration figures from different
  // toy runs would differ for reasons other than the solver.
  if (lhs.n_toys != rhs.n_toys) {
    return mismatch("campaign solver parity requires matching n_toys: lhs=" + std::to_string(lhs.n_toys) +
                    " rhs=" + std::to_string(rhs.n_toys));
  }
  if (lhs.seeds != rhs.seeds) return mismatch("campaign solver parity requires matching seeds");
  if (lhs.scenarios.size() != rhs.scenarios.size()) {
    return mismatch("campaign solver parity reports produced different scenario counts");
  }

  MeasurementCombinationCalibrationCampaignSolverParityReport report;
  report.baseline = baseline_record(lhs.baseline, rhs.baseline);
  RunningMax max_mu{report.baseline.mu_abs_diff, "baseline"};
  RunningMax max_sigma{report.baseline.sigma_rel_diff, "baseline"};
  RunningMax max_q_star{report.baseline.q_star_abs_diff.value_or(0.0), "baseline"};
  // Starts at 0 without a name because the baseline record has no calibration figures to offer. If
  // no scenario has a center difference above 0, the scenario name in the aggregate stays empty.
  RunningMax max_center{0.0, ""};
  bool converged = lhs.baseline.converged && rhs.baseline.converged;
  report.scenarios.reserve(lhs.scenarios.size());
  for (std::size_t i = 0; i < lhs.scenarios.size(); ++i) {
    const MeasurementCombinationCalibrationCampaignScenario& a = lhs.scenarios[i];
    const MeasurementCombinationCalibrationCampaignScenario& b = rhs.scenarios[i];
    if (a.name != b.name) {
      return mismatch("campaign solver parity mismatch: lhs=" + single_quoted(a.name) +
                      " rhs=" + single_quoted(b.name));
    }
    // The fits go through the same gap calculation as the baseline, but the entry keeps no chi2
    // difference; the baseline record does.
    const ResultGap gap = result_gap(a.fit, b.fit);
    MeasurementCombinationCalibrationCampaignSolverParityEntry e;
    e.name = a.name;
    e.assignments = a.assignments;
    e.lhs_fit_optimizer_method = a.fit.optimizer.method;
    e.rhs_fit_optimizer_method = b.fit.optimizer.method;
    e.fit_mu_abs_diff = gap.mu_abs_diff;
    e.fit_sigma_abs_diff = gap.sigma_abs_diff;
    e.fit_sigma_rel_diff = gap.sigma_rel_diff;
    e.fit_q_star_abs_diff = gap.q_star_abs_diff;
    // Compares midpoints: a range of 1.02 to 1.10 has center 1.06 and a range of 1.04 to 1.10 has
    // center 1.07, a difference of about 0.01. Ranges of different width around the same center
    // give about 0.
    e.mean_sigma_star_to_sigma_ratio_center_abs_diff =
        std::fabs(ratio_center(a.calibration) - ratio_center(b.calibration));
    // Compares the lowest fraction of each side.
    e.sigma_star_ge_sigma_fraction_abs_diff =
        std::fabs(a.calibration.min_sigma_star_ge_sigma_fraction - b.calibration.min_sigma_star_ge_sigma_fraction);
    e.bartlett_improves_mean_q_fraction_abs_diff =
        std::fabs(a.calibration.bartlett_improves_mean_q_fraction - b.calibration.bartlett_improves_mean_q_fraction);
    // Recorded side by side for the reader; differing methods do not make the comparison fail.
    e.lhs_toy_generation_method = a.calibration.toy_generation_method;
    e.rhs_toy_generation_method = b.calibration.toy_generation_method;
    max_mu.offer(e.fit_mu_abs_diff, e.name);
    max_sigma.offer(e.fit_sigma_rel_diff, e.name);
    // As in the scenario comparison, an absent difference counts as 0.0 for the maximum but stays
    // absent in the entry.
    max_q_star.offer(e.fit_q_star_abs_diff.value_or(0.0), e.name);
    max_center.offer(e.mean_sigma_star_to_sigma_ratio_center_abs_diff, e.name);
    converged = converged && a.fit.converged && b.fit.converged;
    report.scenarios.push_back(std::move(e));
  }

  report.schema_version = std::string(kCampaignParitySchema);
  report.poi = lhs.poi;
  report.ci_level = lhs.ci_level;
  // The toy count and seeds were checked as equal above, so the lhs values stand for both sides.
  report.n_toys = lhs.n_toys;
  report.seeds = lhs.seeds;
  report.lhs_solver = std::string(lhs_label);
  report.rhs_solver = std::string(rhs_label);
  report.stability = std::string(kResearchGrade);
  auto& agg = report.aggregate;
  agg.n_scenarios = lhs.scenarios.size();
  agg.max_fit_mu_abs_diff = max_mu.value;
  agg.max_fit_mu_abs_diff_scenario = std::move(max_mu.name);
  agg.max_fit_sigma_rel_diff = max_sigma.value;
  agg.max_fit_sigma_rel_diff_scenario = std::move(max_sigma.name);
  agg.max_fit_q_star_abs_diff = max_q_star.value;
  agg.max_fit_q_star_abs_diff_scenario = std::move(max_q_star.name);
  // Kept apart from the three fit maxima, whose names can be "baseline"; this one names a scenario
  // or is empty.
  agg.max_calibration_ratio_center_abs_diff = max_center.value;
  agg.max_calibration_ratio_center_abs_diff_scenario = std::move(max_center.name);
  agg.all_scenarios_converged = converged;
  return report;
}

CoreResult<MeasurementCombinationScenarioStudySolverParityReport> scenario_study_solver_parity(
    const MeasurementCombinationSpec& spec, const MeasurementCombinationScenarioStudySpec& scenarios, double ci_level,
    CombinationSolver lhs_solver, CombinationSolver rhs_solver) {
  // The two studies run one after the other, each with its own baseline. If the lhs study fails,
  // its error is returned and the rhs study is not started.
  auto lhs = run_scenario_study(spec, scenarios, ci_level, lhs_solver);
  if (!lhs) return core::fail(std::move(lhs.error()));
  auto rhs = run_scenario_study(spec, scenarios, ci_level, rhs_solver);
  if (!rhs) return core::fail(std::move(rhs.error()));
  // Both runs got the same spec, scenarios and level, so the solver is the one input that differs.
  // The solver names become the labels in the report.
  return compare_scenario_study_reports(*lhs, *rhs, comb::solver_name(lhs_solver), comb::solver_name(rhs_solver));
}

CoreResult<MeasurementCombinationCalibrationCampaignSolverParityReport> calibration_campaign_solver_parity(
    const MeasurementCombinationSpec& spec, const MeasurementCombinationScenarioStudySpec& scenarios, double ci_level,
    CombinationSolver lhs_solver, CombinationSolver rhs_solver, std::uint64_t n_toys,
    const std::vector<std::uint64_t>& seeds) {
  // The same toy count and seeds go to both runs, which the comparator requires; passing different
  // ones would make it refuse the pair after both campaigns had been computed.
  auto lhs = run_calibration_campaign(spec, scenarios, ci_level, lhs_solver, n_toys, seeds);
  if (!lhs) return core::fail(std::move(lhs.error()));
  auto rhs = run_calibration_campaign(spec, scenarios, ci_level, rhs_solver, n_toys, seeds);
  if (!rhs) return core::fail(std::move(rhs.error()));
  return compare_calibration_campaign_reports(*lhs, *rhs, comb::solver_name(lhs_solver), comb::solver_name(rhs_solver));
}

}  // namespace qx::combination_studies
