// Campaign brief; see campaign_brief.hpp.
#include "combination_studies/campaign_brief.hpp"

#include "combination_studies/ranking.hpp"

namespace qx::combination_studies {

// Sets several campaign digests side by side for comparison. build_calibration_campaign_brief
// checks all digests, copies the headline figures of each into a labelled entry, and collects
// label and value pairs from which the two inflation leaders are picked. The POIs gathered on the
// way are sorted and made unique before single_poi decides whether the digests share one.
std::optional<std::string> single_poi(const std::vector<std::string>& sorted_pois) {
  if (sorted_pois.size() == 1) return sorted_pois.front();
  return std::nullopt;
}

CoreResult<MeasurementCombinationCalibrationCampaignBrief> build_calibration_campaign_brief(
    const std::vector<LabelledDigest>& digests) {
  // Besides refusing a pointless brief, this guarantees that the ranking lists below are not empty
  // when their leader is unwrapped.
  if (digests.empty())
    return core::fail(CoreError::validation("calibration campaign brief requires at least one digest"));
  std::vector<std::string> pois;
  // A separate pass over the schema versions, so no entry is built until every digest has been
  // accepted.
  for (const auto& [label, digest] : digests) {
    if (digest.schema_version != kCampaignDigestSchema) {
      return core::fail(CoreError::validation("unsupported calibration campaign summary schema_version '" +
                                              digest.schema_version + "' for '" + label + "'"));
    }
    pois.push_back(digest.poi);
  }

  MeasurementCombinationCalibrationCampaignBrief brief;
  auto& agg = brief.aggregate;
  std::vector<NamedValue> fit_items;
  std::vector<NamedValue> calibration_items;
  for (const auto& [label, digest] : digests) {
    MeasurementCombinationCalibrationCampaignBriefEntry e;
    e.label = label;
    e.poi = digest.poi;
    e.dominant_fit_scenario = digest.dominant_fit_scenario;
    e.dominant_calibration_scenario = digest.dominant_calibration_scenario;
    e.near_neutral_calibration_scenarios = digest.aggregate.near_neutral_calibration_scenarios;
    e.n_near_neutral_calibration_scenarios = digest.aggregate.n_calibration_neutral_scenarios;
    e.max_fit_sigma_ratio_to_baseline = digest.aggregate.max_fit_sigma_ratio_to_baseline;
    e.max_calibration_mean_sigma_star_to_sigma_ratio = digest.aggregate.max_calibration_mean_sigma_star_to_sigma_ratio;
    agg.labels.push_back(label);
    if (e.n_near_neutral_calibration_scenarios > 0) agg.labels_with_near_neutral_calibration.push_back(label);
    fit_items.push_back({label, e.max_fit_sigma_ratio_to_baseline});
    calibration_items.push_back({label, e.max_calibration_mean_sigma_star_to_sigma_ratio});
    // The entry is moved away here, so everything read from it has to come earlier in the loop
    // body.
    brief.entries.push_back(std::move(e));
  }
  agg.n_artifacts = digests.size();
  agg.highest_fit_inflation_label = ranking_leader(fit_items).value();
  agg.highest_calibration_inflation_label = ranking_leader(calibration_items).value();

  brief.schema_version = std::string(kCampaignBriefSchema);
  brief.source_schema_version = std::string(kCampaignDigestSchema);
  brief.stability = std::string(kResearchGrade);
  brief.pois = sorted_unique(std::move(pois));
  // Needs the deduplicated list: two digests both on "mu" give one POI and share it, while "a" and
  // "b" give two and leave shared_poi empty.
  brief.shared_poi = single_poi(brief.pois);
  return brief;
}

}  // namespace qx::combination_studies
