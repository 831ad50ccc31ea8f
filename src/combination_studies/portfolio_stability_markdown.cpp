// Markdown of the portfolio stability report; see portfolio_stability.hpp.
#include "combination_studies/markdown_text.hpp"
#include "combination_studies/portfolio_stability.hpp"

namespace qx::combination_studies {

// Checks the schema tag, then writes the stability report as Markdown: title, POI line, stability
// bullets, one table row per run and, when there are pairs, a second table with one row per
// relation. Every flag is taken as stored and printed through yes_no, so no comparison between
// runs is repeated here.
CoreResult<std::string> render_calibration_campaign_portfolio_stability_markdown(
    const MeasurementCombinationCalibrationCampaignPortfolioStabilityReport& report) {
  if (report.schema_version != kPortfolioStabilitySchema) {
    return core::fail(CoreError::validation("unsupported calibration campaign portfolio stability schema_version '" +
                                            report.schema_version + "'"));
  }
  std::string out;
  append_title(out, "Measurement Combination Calibration Campaign Portfolio Stability");
  append_poi_bullet(out, report.shared_poi, report.pois);
  append_code_bullet(out, "Stable fit leader", yes_no(report.aggregate.stable_fit_leader));
  append_code_bullet(out, "Stable calibration leader", yes_no(report.aggregate.stable_calibration_leader));
  append_code_bullet(out, "Stable joint order", yes_no(report.aggregate.stable_joint_order));
  out += "\n";
  out += "| Run | POIs | Portfolios | Fit leader | Calibration leader | Joint leader | Mixed POIs |\n";
  out += "| --- | --- | ---: | --- | --- | --- | --- |\n";
  for (const auto& run : report.runs) {
    // The POI cell shows the shared POI if there is one, otherwise the run's whole list joined by
    // commas.
    append_row(out,
               {run.label, run.shared_poi ? *run.shared_poi : join(run.pois, ", "), std::to_string(run.n_portfolios),
                run.fit_leader, run.calibration_leader, run.joint_leader, yes_no(run.has_mixed_pois)});
  }
  // A report built from a single run has no pairs, so the second table is left out rather than
  // printed as a bare header.
  if (!report.pairwise.empty()) {
    // The blank line keeps this header from being read as another row of the run table.
    out += "\n";
    out +=
        "| LHS | RHS | Same POIs | Same labels | Same fit leader | Same calibration leader | Same joint leader | Same "
        "fit order | Same calibration order | Same joint order |\n";
    out += "| --- | --- | --- | --- | --- | --- | --- | --- | --- | --- |\n";
    for (const auto& r : report.pairwise) {
      append_row(out, {r.lhs, r.rhs, yes_no(r.same_poi_coverage), yes_no(r.same_portfolio_labels),
                       yes_no(r.same_fit_leader), yes_no(r.same_calibration_leader), yes_no(r.same_joint_leader),
                       yes_no(r.same_fit_order), yes_no(r.same_calibration_order), yes_no(r.same_joint_order)});
    }
  }
  return out;
}

}  // namespace qx::combination_studies
