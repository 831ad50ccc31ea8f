// Family report; see family_report.hpp.
#include "combination_studies/family_report.hpp"

#include <limits>

#include "combination_studies/ranking.hpp"

namespace qx::combination_studies {

// Builds the family report from labelled campaign briefs: each brief is reduced to one entry by
// family_entry, and the builder gathers labels, totals, POIs and the inflation leaders over those
// entries. Entries keep the order of the input, and briefs that share a label are not merged. The
// POI mixing test stands outside the unnamed namespace because the portfolio builder applies it
// too.
bool has_mixed_pois(const std::optional<std::string>& shared_poi, const std::vector<std::string>& pois) {
  return !shared_poi && pois.size() >= 2;
}

namespace {

// Reduces one brief to its family entry. The brief's schema_version is not checked here; the
// caller does that first.
MeasurementCombinationCalibrationCampaignFamilyReportEntry family_entry(
    const std::string& label, const MeasurementCombinationCalibrationCampaignBrief& brief) {
  constexpr double kNegInf = -std::numeric_limits<double>::infinity();
  MeasurementCombinationCalibrationCampaignFamilyReportEntry e;
  e.label = label;
  e.shared_poi = brief.shared_poi;
  e.pois = brief.pois;
  e.n_artifacts = brief.aggregate.n_artifacts;
  e.artifact_labels = brief.aggregate.labels;
  e.labels_with_near_neutral_calibration = brief.aggregate.labels_with_near_neutral_calibration;
  e.has_mixed_pois = has_mixed_pois(brief.shared_poi, brief.pois);
  // Starting at -inf lets ordinary ratios of 1.2 and 1.5 raise the maximum to 1.2 and then 1.5; a
  // start at 0 would hide a family without values.
  e.highest_fit_inflation_value = kNegInf;
  e.highest_calibration_inflation_value = kNegInf;
  // Without entries there is nothing to rank, so the artifact names come from the brief's own
  // summary and both values stay at -inf. Returning here also keeps the value() calls below from
  // asking for the leader of an empty list.
  if (brief.entries.empty()) {
    e.highest_fit_inflation_artifact = brief.aggregate.highest_fit_inflation_label;
    e.highest_calibration_inflation_artifact = brief.aggregate.highest_calibration_inflation_label;
    return e;
  }
  std::vector<NamedValue> fit_items;
  std::vector<NamedValue> calibration_items;
  for (const auto& entry : brief.entries) {
    fit_items.push_back({entry.label, entry.max_fit_sigma_ratio_to_baseline});
    calibration_items.push_back({entry.label, entry.max_calibration_mean_sigma_star_to_sigma_ratio});
    e.highest_fit_inflation_value =
        max_skipping_nan(e.highest_fit_inflation_value, entry.max_fit_sigma_ratio_to_baseline);
    e.highest_calibration_inflation_value =
        max_skipping_nan(e.highest_calibration_inflation_value, entry.max_calibration_mean_sigma_star_to_sigma_ratio);
  }
  e.highest_fit_inflation_artifact = ranking_leader(fit_items).value();
  e.highest_calibration_inflation_artifact = ranking_leader(calibration_items).value();
  return e;
}

}  // namespace

CoreResult<MeasurementCombinationCalibrationCampaignFamilyReport> build_calibration_campaign_family_report(
    const std::vector<LabelledBrief>& briefs) {
  // This check also guarantees that the leader lists below hold at least one item when value() is
  // called on their results.
  if (briefs.empty()) {
    return core::fail(CoreError::validation("calibration campaign family report requires at least one brief"));
  }
  MeasurementCombinationCalibrationCampaignFamilyReport report;
  auto& agg = report.aggregate;
  std::vector<std::string> pois;
  std::vector<NamedValue> fit_items;
  std::vector<NamedValue> calibration_items;
  for (const auto& [label, brief] : briefs) {
    // The first brief of another kind ends the build, and the entries gathered so far are dropped
    // with the local report.
    if (brief.schema_version != kCampaignBriefSchema) {
      return core::fail(CoreError::validation("unsupported calibration campaign brief schema_version '" +
                                              brief.schema_version + "' for '" + label + "'"));
    }
    // Duplicates are kept while gathering; they are removed once, after the loop.
    pois.insert(pois.end(), brief.pois.begin(), brief.pois.end());
    MeasurementCombinationCalibrationCampaignFamilyReportEntry e = family_entry(label, brief);
    agg.family_labels.push_back(label);
    agg.n_total_artifacts += e.n_artifacts;
    if (e.has_mixed_pois) agg.families_with_mixed_pois.push_back(label);
    if (!e.labels_with_near_neutral_calibration.empty()) agg.families_with_near_neutral_calibration.push_back(label);
    fit_items.push_back({label, e.highest_fit_inflation_value});
    calibration_items.push_back({label, e.highest_calibration_inflation_value});
    // The entry is moved from here, so its values have to be read above this line.
    report.families.push_back(std::move(e));
  }
  agg.n_families = briefs.size();
  agg.family_with_highest_fit_inflation = ranking_leader(fit_items).value();
  agg.family_with_highest_calibration_inflation = ranking_leader(calibration_items).value();

  report.schema_version = std::string(kFamilyReportSchema);
  report.source_schema_version = std::string(kCampaignBriefSchema);
  report.stability = std::string(kResearchGrade);
  report.pois = sorted_unique(std::move(pois));
  // Derived from the merged list, so report.pois must be filled first.
  report.shared_poi = single_poi(report.pois);
  return report;
}

}  // namespace qx::combination_studies
