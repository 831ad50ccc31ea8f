// Campaign digest; see campaign_digest.hpp.
#include "combination_studies/campaign_digest.hpp"

#include <cmath>

#include "combination_studies/ranking.hpp"

namespace qx::combination_studies {

namespace {

// Condenses a campaign report into ranked and labelled rows without running any fit.
// summarize_calibration_campaign ranks the scenarios twice, by fit sigma ratio and by largest
// calibration ratio, then walks them in report order, deciding near neutrality and asking
// scenario_label for a label from the two ranks and that flag. Headline values such as the
// dominant scenarios and the maxima are copied from the report's own aggregate, not recomputed
// from the rows.
std::string scenario_label(std::uint64_t fit_rank, std::uint64_t calibration_rank, bool near_neutral,
                           const std::string& name) {
  // The order of the tests sets the precedence: a scenario ranked first in fit that is also near
  // neutral is called dominant-fit. Ranks 2 and 3 without near neutrality give "secondary:"
  // followed by the name.
  if (fit_rank == 1 && calibration_rank == 1) return "dominant-fit-and-calibration";
  if (fit_rank == 1) return "dominant-fit";
  if (calibration_rank == 1) return "dominant-calibration";
  if (near_neutral) return "calibration-neutral";
  return "secondary:" + name;
}

}  // namespace

CoreResult<MeasurementCombinationCalibrationCampaignDigest> summarize_calibration_campaign(
    const MeasurementCombinationCalibrationCampaignReport& report) {
  if (report.schema_version != kCampaignSchema) {
    return core::fail(
        CoreError::validation("unsupported calibration campaign schema_version '" + report.schema_version + "'"));
  }
  if (report.scenarios.empty()) {
    return core::fail(CoreError::validation("calibration campaign summary requires at least one scenario"));
  }
  std::vector<NamedValue> fit_items;
  std::vector<NamedValue> calibration_items;
  // Both lists are filled in report order, since the ranks computed from them are read back by
  // scenario index.
  for (const auto& s : report.scenarios) {
    fit_items.push_back({s.name, s.comparison.fit_sigma_ratio_to_baseline});
    calibration_items.push_back({s.name, s.comparison.calibration_max_mean_sigma_star_to_sigma_ratio});
  }
  const std::vector<std::uint64_t> fit_ranks = ranks_by_name(fit_items);
  const std::vector<std::uint64_t> calibration_ranks = ranks_by_name(calibration_items);

  MeasurementCombinationCalibrationCampaignDigest digest;
  for (std::size_t i = 0; i < report.scenarios.size(); ++i) {
    const auto& s = report.scenarios[i];
    const auto& c = s.comparison;
    // The centre is the midpoint of the lowest and highest ratio. For 0.9990 and 1.0008 it is
    // 0.9999, which is 0.0001 from 1 and so near neutral. Only the midpoint counts: 0.9 and 1.1
    // also qualify, and the span of 0.2 stored below shows the spread. A NaN centre fails the
    // comparison and is not neutral.
    const double center =
        (c.calibration_min_mean_sigma_star_to_sigma_ratio + c.calibration_max_mean_sigma_star_to_sigma_ratio) * 0.5;
    const bool near_neutral = std::fabs(center - 1.0) <= kNearNeutralTolerance;
    // Listed whatever the label turns out to be, so a dominant scenario can appear here too.
    if (near_neutral) digest.aggregate.near_neutral_calibration_scenarios.push_back(s.name);

    MeasurementCombinationCalibrationCampaignDigestScenario row;
    row.name = s.name;
    row.label = scenario_label(fit_ranks[i], calibration_ranks[i], near_neutral, s.name);
    row.supported_systematics = s.fit.diagnostics.bartlett.supported_systematics;
    row.n_assignments = s.assignments.size();
    row.fit_rank_by_sigma = fit_ranks[i];
    row.calibration_rank_by_sigma_ratio = calibration_ranks[i];
    row.fit_sigma_ratio_to_baseline = c.fit_sigma_ratio_to_baseline;
    // The relative change in sigma: a ratio of 1.25 is stored as 0.25, and a negative value means
    // sigma is smaller than the baseline's.
    row.fit_sigma_delta_from_baseline = c.fit_sigma_ratio_to_baseline - 1.0;
    row.fit_interval_width_ratio_to_baseline = c.fit_interval_width_ratio_to_baseline;
    row.calibration_mean_sigma_star_to_sigma_ratio_center = center;
    row.calibration_mean_sigma_star_to_sigma_ratio_span =
        c.calibration_max_mean_sigma_star_to_sigma_ratio - c.calibration_min_mean_sigma_star_to_sigma_ratio;
    row.calibration_min_sigma_star_ge_sigma_fraction = c.calibration_min_sigma_star_ge_sigma_fraction;
    row.bartlett_improves_mean_q_fraction = c.bartlett_improves_mean_q_fraction;
    digest.scenarios.push_back(std::move(row));
  }

  digest.schema_version = std::string(kCampaignDigestSchema);
  digest.source_schema_version = report.schema_version;
  digest.poi = report.poi;
  digest.ci_level = report.ci_level;
  digest.stability = report.stability;
  digest.baseline_mu_hat = report.baseline.mu_hat;
  digest.baseline_sigma = report.baseline.confidence_interval.sigma;
  // This name was chosen by interval width, whereas the dominant-fit label follows the sigma rank,
  // so the two can point to different scenarios.
  digest.dominant_fit_scenario = report.aggregate.widest_fit_interval_scenario;
  digest.dominant_calibration_scenario = report.aggregate.highest_calibration_sigma_ratio_scenario;
  digest.aggregate.n_scenarios = report.aggregate.n_scenarios;
  // Read after the loop, once the list of near-neutral names is complete.
  digest.aggregate.n_calibration_neutral_scenarios = digest.aggregate.near_neutral_calibration_scenarios.size();
  digest.aggregate.max_fit_sigma_ratio_to_baseline = report.aggregate.max_fit_sigma_ratio_to_baseline;
  digest.aggregate.max_calibration_mean_sigma_star_to_sigma_ratio =
      report.aggregate.max_calibration_mean_sigma_star_to_sigma_ratio;
  return digest;
}

}  // namespace qx::combination_studies
