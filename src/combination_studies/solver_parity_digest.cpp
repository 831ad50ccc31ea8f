// Solver-parity digests; see solver_parity_digest.hpp.
#include "combination_studies/solver_parity_digest.hpp"

#include "combination_studies/ranking.hpp"

namespace qx::combination_studies {

namespace {

using core::invalid;

// The first test that holds decides the label, so a row that fails both flag tests gets only the
// systematics one, and a row that also holds a maximum is still labelled by its failure. The row's
// name and both flags must be set before the call; its ranks are not read.
std::string solver_parity_digest_scenario_label(
    const MeasurementCombinationScenarioStudySolverParityDigestScenario& row,
    const MeasurementCombinationScenarioSolverParitySummary& agg) {
  if (!row.same_supported_systematics) return "supported-systematics-mismatch";
  if (!row.both_perturbative_within_threshold) return "perturbative-overlap-failure";
  // Leading is decided by name against the report's aggregate, with no size threshold. With mu
  // gaps of 0.3 and 0.2, and the first scenario named for all three maxima, the first is
  // dominant-gap and the second tight, however large 0.2 may be for the measurement.
  if (row.name == agg.max_mu_abs_diff_scenario || row.name == agg.max_sigma_rel_diff_scenario ||
      row.name == agg.max_q_star_abs_diff_scenario) {
    return "dominant-gap";
  }
  return "tight";
}

// Differing toy methods outrank the gap labels. The fit side looks only at the relative sigma gap:
// a scenario that leads just in fit mu or fit q* is not marked as dominant.
std::string campaign_label(const MeasurementCombinationCalibrationCampaignSolverParityDigestScenario& row,
                           const MeasurementCombinationCalibrationCampaignSolverParitySummary& agg) {
  if (!row.same_toy_generation_method) return "toy-method-mismatch";
  const bool fit = row.name == agg.max_fit_sigma_rel_diff_scenario;
  const bool calibration = row.name == agg.max_calibration_ratio_center_abs_diff_scenario;
  // The joint case has to come before the two single ones, which would otherwise hide it. A report
  // with one scenario, named for both maxima, ends here.
  if (fit && calibration) return "dominant-fit-and-calibration-gap";
  if (fit) return "dominant-fit-gap";
  if (calibration) return "dominant-calibration-gap";
  return "tight";
}

}  // namespace

CoreResult<MeasurementCombinationScenarioStudySolverParityDigest> digest_scenario_study_solver_parity(
    const MeasurementCombinationScenarioStudySolverParityReport& report) {
  // Tested before the empty check, so an empty report of another kind is refused for its schema
  // and not for its missing scenarios.
  if (report.schema_version != kScenarioParitySchema) {
    return invalid("unsupported scenario-study solver parity schema_version '" + report.schema_version + "'");
  }
  if (report.scenarios.empty()) return invalid("scenario-study solver parity digest requires at least one scenario");
  std::vector<NamedValue> mu_items;
  std::vector<NamedValue> sigma_items;
  std::vector<NamedValue> q_star_items;
  for (const auto& e : report.scenarios) {
    mu_items.push_back({e.name, e.mu_abs_diff});
    sigma_items.push_back({e.name, e.sigma_rel_diff});
    // A scenario without a q* difference is ranked as if its gap were 0.0, so it still gets a
    // rank: gaps of 0.2, none and 0.1 rank 1, 3 and 2. The row keeps the empty optional, which
    // tells it apart from a true zero.
    q_star_items.push_back({e.name, e.q_star_abs_diff.value_or(0.0)});
  }
  // The items were pushed in report order, and the loop below reads the ranks by the same index.
  // Skipping or reordering a scenario in one loop alone would give ranks to the wrong rows.
  const auto mu_ranks = ranks_by_name(mu_items);
  const auto sigma_ranks = ranks_by_name(sigma_items);
  const auto q_star_ranks = ranks_by_name(q_star_items);

  MeasurementCombinationScenarioStudySolverParityDigest digest;
  auto& agg = digest.aggregate;
  for (std::size_t i = 0; i < report.scenarios.size(); ++i) {
    const auto& e = report.scenarios[i];
    MeasurementCombinationScenarioStudySolverParityDigestScenario row;
    row.name = e.name;
    row.n_assignments = e.assignments.size();
    row.mu_gap_rank = mu_ranks[i];
    row.sigma_gap_rank = sigma_ranks[i];
    row.q_star_gap_rank = q_star_ranks[i];
    row.mu_abs_diff = e.mu_abs_diff;
    row.sigma_rel_diff = e.sigma_rel_diff;
    row.q_star_abs_diff = e.q_star_abs_diff;
    row.same_supported_systematics = e.same_supported_systematics;
    // One side over its threshold is enough to make this false; the row does not tell which side
    // it was.
    row.both_perturbative_within_threshold =
        e.lhs_all_perturbative_within_threshold && e.rhs_all_perturbative_within_threshold;
    // The two lists are filled independently of each other and of the label, so a scenario that
    // fails both tests stands in both lists although its label names only the first.
    if (!row.same_supported_systematics) agg.supported_systematics_mismatch_scenarios.push_back(e.name);
    if (!row.both_perturbative_within_threshold) agg.perturbative_overlap_failure_scenarios.push_back(e.name);
    // Needs the name and flags set above, and must come before the row is moved into the digest.
    row.label = solver_parity_digest_scenario_label(row, report.aggregate);
    digest.scenarios.push_back(std::move(row));
  }
  // The count and the maxima are copied from the report's aggregate, not worked out again from the
  // rows; a change to how they are found belongs in the comparison that builds the report.
  agg.n_scenarios = report.aggregate.n_scenarios;
  agg.max_mu_abs_diff = report.aggregate.max_mu_abs_diff;
  agg.max_sigma_rel_diff = report.aggregate.max_sigma_rel_diff;
  agg.max_q_star_abs_diff = report.aggregate.max_q_star_abs_diff;
  // Taken from the list sizes once the loop has ended, so these counts agree with the names
  // listed.
  agg.n_supported_systematics_mismatch_scenarios = agg.supported_systematics_mismatch_scenarios.size();
  agg.n_perturbative_overlap_failure_scenarios = agg.perturbative_overlap_failure_scenarios.size();

  // The digest carries its own schema, the one its renderer tests for, and keeps the report's
  // beside it as the source.
  digest.schema_version = std::string(kScenarioParityDigestSchema);
  digest.source_schema_version = report.schema_version;
  digest.poi = report.poi;
  digest.ci_level = report.ci_level;
  digest.lhs_solver = report.lhs_solver;
  digest.rhs_solver = report.rhs_solver;
  digest.stability = report.stability;
  digest.baseline = report.baseline;
  // These are the same aggregate names that the label function compares with, so the dominant
  // scenarios given here and the dominant-gap rows come from one source.
  digest.dominant_mu_gap_scenario = report.aggregate.max_mu_abs_diff_scenario;
  digest.dominant_sigma_gap_scenario = report.aggregate.max_sigma_rel_diff_scenario;
  digest.dominant_q_star_gap_scenario = report.aggregate.max_q_star_abs_diff_scenario;
  return digest;
}

CoreResult<MeasurementCombinationCalibrationCampaignSolverParityDigest> digest_calibration_campaign_solver_parity(
    const MeasurementCombinationCalibrationCampaignSolverParityReport& report) {
  if (report.schema_version != kCampaignParitySchema) {
    return invalid("unsupported calibration-campaign solver parity schema_version '" + report.schema_version + "'");
  }
  if (report.scenarios.empty()) {
    return invalid("calibration-campaign solver parity digest requires at least one scenario");
  }
  // Just the relative sigma gap and the calibration ratio gap are ranked here. The mu, q* and
  // fraction differences are carried into the rows without a rank.
  std::vector<NamedValue> fit_items;
  std::vector<NamedValue> calibration_items;
  for (const auto& e : report.scenarios) {
    fit_items.push_back({e.name, e.fit_sigma_rel_diff});
    calibration_items.push_back({e.name, e.mean_sigma_star_to_sigma_ratio_center_abs_diff});
  }
  const auto fit_ranks = ranks_by_name(fit_items);
  const auto calibration_ranks = ranks_by_name(calibration_items);

  MeasurementCombinationCalibrationCampaignSolverParityDigest digest;
  auto& agg = digest.aggregate;
  for (std::size_t i = 0; i < report.scenarios.size(); ++i) {
    const auto& e = report.scenarios[i];
    MeasurementCombinationCalibrationCampaignSolverParityDigestScenario row;
    row.name = e.name;
    row.n_assignments = e.assignments.size();
    row.fit_gap_rank = fit_ranks[i];
    row.calibration_gap_rank = calibration_ranks[i];
    row.fit_mu_abs_diff = e.fit_mu_abs_diff;
    row.fit_sigma_rel_diff = e.fit_sigma_rel_diff;
    row.fit_q_star_abs_diff = e.fit_q_star_abs_diff;
    row.calibration_ratio_center_abs_diff = e.mean_sigma_star_to_sigma_ratio_center_abs_diff;
    row.sigma_star_ge_sigma_fraction_abs_diff = e.sigma_star_ge_sigma_fraction_abs_diff;
    row.bartlett_improves_mean_q_fraction_abs_diff = e.bartlett_improves_mean_q_fraction_abs_diff;
    // An exact comparison of the two method strings: a difference in spelling or case counts as a
    // mismatch and takes over the row's label.
    row.same_toy_generation_method = e.lhs_toy_generation_method == e.rhs_toy_generation_method;
    if (!row.same_toy_generation_method) agg.toy_generation_method_mismatch_scenarios.push_back(e.name);
    // Reads the name and the toy-method flag, so both have to be in place by now.
    row.label = campaign_label(row, report.aggregate);
    digest.scenarios.push_back(std::move(row));
  }
  agg.n_scenarios = report.aggregate.n_scenarios;
  agg.max_fit_mu_abs_diff = report.aggregate.max_fit_mu_abs_diff;
  agg.max_fit_sigma_rel_diff = report.aggregate.max_fit_sigma_rel_diff;
  agg.max_fit_q_star_abs_diff = report.aggregate.max_fit_q_star_abs_diff;
  agg.max_calibration_ratio_center_abs_diff = report.aggregate.max_calibration_ratio_center_abs_diff;
  agg.n_toy_generation_method_mismatch_scenarios = agg.toy_generation_method_mismatch_scenarios.size();

  digest.schema_version = std::string(kCampaignParityDigestSchema);
  digest.source_schema_version = report.schema_version;
  digest.poi = report.poi;
  digest.ci_level = report.ci_level;
  digest.lhs_solver = report.lhs_solver;
  digest.rhs_solver = report.rhs_solver;
  digest.stability = report.stability;
  digest.n_toys = report.n_toys;
  digest.seeds = report.seeds;
  digest.baseline = report.baseline;
  // The dominant fit gap is the relative sigma one, in line with fit_gap_rank and the label. The
  // scenario with the largest fit mu or q* gap is not named in the digest; only the sizes of those
  // maxima are.
  digest.dominant_fit_gap_scenario = report.aggregate.max_fit_sigma_rel_diff_scenario;
  digest.dominant_calibration_gap_scenario = report.aggregate.max_calibration_ratio_center_abs_diff_scenario;
  return digest;
}

}  // namespace qx::combination_studies
