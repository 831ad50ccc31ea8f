// Markdown of the campaign brief; see campaign_brief.hpp.
#include "combination_studies/campaign_brief.hpp"
#include "combination_studies/markdown_text.hpp"

namespace qx::combination_studies {

// Renders a finished brief as Markdown, refusing one with a different schema version before any
// text is produced. The text is built by appending to one string: title, bullets for the POI, the
// inflation leaders and the near-neutral labels, then a table with one row per entry, in the order
// the brief holds them.
CoreResult<std::string> render_calibration_campaign_brief_markdown(
    const MeasurementCombinationCalibrationCampaignBrief& brief) {
  if (brief.schema_version != kCampaignBriefSchema) {
    return core::fail(
        CoreError::validation("unsupported calibration campaign brief schema_version '" + brief.schema_version + "'"));
  }
  std::string out;
  append_title(out, "Measurement Combination Calibration Campaign Brief");
  append_poi_bullet(out, brief.shared_poi, brief.pois);
  append_code_bullet(out, "Highest fit inflation artifact", brief.aggregate.highest_fit_inflation_label);
  append_code_bullet(out, "Highest calibration inflation artifact",
                     brief.aggregate.highest_calibration_inflation_label);
  append_list_bullet_or_none(out, "Artifacts with near-neutral calibration",
                             brief.aggregate.labels_with_near_neutral_calibration);
  // The blank line separates the bullet list from the table, which Markdown could otherwise read
  // as part of the last bullet.
  out += "\n";
  out +=
      "| Label | POI | Dominant fit | Dominant calibration | Max fit sigma ratio | Max calibration ratio | "
      "Near-neutral count | Near-neutral scenarios |\n";
  out += "| --- | --- | --- | --- | ---: | ---: | ---: | --- |\n";
  for (const auto& e : brief.entries) {
    // The eight cells must follow the order of the header above; the right-aligned columns five to
    // seven are the numeric ones.
    append_row(
        out,
        {e.label, e.poi, e.dominant_fit_scenario, e.dominant_calibration_scenario,
         fixed6(e.max_fit_sigma_ratio_to_baseline), fixed6(e.max_calibration_mean_sigma_star_to_sigma_ratio),
         std::to_string(e.n_near_neutral_calibration_scenarios), join_or_dash(e.near_neutral_calibration_scenarios)});
  }
  return out;
}

}  // namespace qx::combination_studies
