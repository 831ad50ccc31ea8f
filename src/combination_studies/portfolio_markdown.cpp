// Markdown of the portfolio; see portfolio.hpp.
#include "combination_studies/markdown_text.hpp"
#include "combination_studies/pairwise_markdown.hpp"
#include "combination_studies/portfolio.hpp"

namespace qx::combination_studies {

// Checks the schema tag first, then turns a finished report into Markdown in one pass: title, POI
// line, three leader bullets, one table row per entry and the pairwise table. Nothing is ranked or
// recomputed here, so rows keep the order of report.entries and the leaders come straight from the
// aggregate.
CoreResult<std::string> render_calibration_campaign_portfolio_markdown(
    const MeasurementCombinationCalibrationCampaignPortfolioReport& report) {
  if (report.schema_version != kPortfolioSchema) {
    return core::fail(CoreError::validation("unsupported calibration campaign portfolio schema_version '" +
                                            report.schema_version + "'"));
  }
  const auto& agg = report.aggregate;
  std::string out;
  append_title(out, "Measurement Combination Calibration Campaign Portfolio Report");
  append_poi_bullet(out, report.shared_poi, report.pois);
  append_code_bullet(out, "Portfolio with highest fit inflation", agg.portfolio_with_highest_fit_inflation);
  append_code_bullet(out, "Portfolio with highest calibration inflation",
                     agg.portfolio_with_highest_calibration_inflation);
  append_code_bullet(out, "Portfolio with highest joint severity", agg.portfolio_with_highest_joint_severity);
  // The blank line ends the bullet list, so that Markdown does not take the table header as part
  // of the last bullet.
  out += "\n";
  out +=
      "| Portfolio | POIs | Families | Joint leader | Max fit inflation | Max calibration inflation | Max joint "
      "severity | Mixed POIs |\n";
  out += "| --- | --- | ---: | --- | ---: | ---: | ---: | --- |\n";
  for (const auto& e : report.entries) {
    // The cells must follow the order of the header columns. Without a shared POI the cell lists
    // the entry's own, so "a" and "b" print as "a, b".
    append_row(out, {e.label, e.shared_poi ? *e.shared_poi : join(e.pois, ", "), std::to_string(e.n_families),
                     e.family_leader, fixed6(e.max_fit_inflation), fixed6(e.max_calibration_inflation),
                     fixed6(e.max_joint_severity), yes_no(e.has_mixed_pois)});
  }
  append_pairwise_table(out, report.pairwise);
  return out;
}

}  // namespace qx::combination_studies
