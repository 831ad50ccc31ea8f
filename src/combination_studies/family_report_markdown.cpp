// Markdown of the family report; see family_report.hpp.
#include "combination_studies/family_report.hpp"
#include "combination_studies/markdown_text.hpp"

namespace qx::combination_studies {

// Renders a family report as Markdown: a title, bullets with the POIs, the two leading families
// and the two family lists, then a table with one row per family in report order. The leaders and
// lists come from the report's aggregate and are not worked out again from the rows. A report with
// another schema_version gives a validation error instead of text.
CoreResult<std::string> render_calibration_campaign_family_report_markdown(
    const MeasurementCombinationCalibrationCampaignFamilyReport& report) {
  if (report.schema_version != kFamilyReportSchema) {
    return core::fail(CoreError::validation("unsupported calibration campaign family report schema_version '" +
                                            report.schema_version + "'"));
  }
  const auto& agg = report.aggregate;
  std::string out;
  append_title(out, "Measurement Combination Calibration Campaign Family Report");
  append_poi_bullet(out, report.shared_poi, report.pois);
  append_code_bullet(out, "Family with highest fit inflation", agg.family_with_highest_fit_inflation);
  append_code_bullet(out, "Family with highest calibration inflation", agg.family_with_highest_calibration_inflation);
  // An empty list is printed as "none" here, whereas the table below marks an empty near-neutral
  // list with "-".
  append_list_bullet_or_none(out, "Families with mixed POIs", agg.families_with_mixed_pois);
  append_list_bullet_or_none(out, "Families with near-neutral calibration", agg.families_with_near_neutral_calibration);
  out += "\n";
  out +=
      "| Family | POIs | Artifacts | Highest fit artifact | Max fit sigma ratio | Highest calibration artifact | Max "
      "calibration ratio | Mixed POIs | Near-neutral artifacts |\n";
  out += "| --- | --- | --- | --- | ---: | --- | ---: | --- | --- |\n";
  for (const auto& f : report.families) {
    // The POI cell shows the shared POI when there is one, else the whole list. The Artifacts cell
    // lists labels, not the count in n_artifacts. Values of a brief without entries appear as
    // "-inf".
    append_row(out, {f.label, f.shared_poi ? *f.shared_poi : join(f.pois, ", "), join(f.artifact_labels, ", "),
                     f.highest_fit_inflation_artifact, fixed6(f.highest_fit_inflation_value),
                     f.highest_calibration_inflation_artifact, fixed6(f.highest_calibration_inflation_value),
                     yes_no(f.has_mixed_pois), join_or_dash(f.labels_with_near_neutral_calibration)});
  }
  return out;
}

}  // namespace qx::combination_studies
