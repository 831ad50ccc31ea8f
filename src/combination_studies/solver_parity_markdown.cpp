// Markdown of the two solver-parity reports; see solver_parity.hpp.
#include "combination_studies/markdown_text.hpp"
#include "combination_studies/solver_parity.hpp"

namespace qx::combination_studies {

namespace {

// Ends with the blank line that separates the bullets from the table, so it has to be the last
// bullet call before the table head. Only the mu and relative sigma differences are shown; the
// others stay in the report.
void append_baseline_bullets(std::string& out, const MeasurementCombinationSolverParityBaseline& b) {
  append_code_bullet(out, "Baseline mu abs diff", fixed6(b.mu_abs_diff));
  append_code_bullet(out, "Baseline sigma rel diff", fixed6(b.sigma_rel_diff));
  out += "\n";
}

}  // namespace

CoreResult<std::string> render_scenario_study_solver_parity_markdown(
    const MeasurementCombinationScenarioStudySolverParityReport& report) {
  // The schema is tested before any output is built. An empty scenario list is not refused here,
  // unlike in the digest, and gives a table without rows.
  if (report.schema_version != kScenarioParitySchema) {
    return core::fail(CoreError::validation("unsupported scenario-study solver parity schema_version '" +
                                            report.schema_version + "'"));
  }
  std::string out;
  append_title(out, "Measurement Combination Scenario Study Solver Parity");
  append_code_bullet(out, "POI", report.poi);
  append_solver_pair_bullet(out, report.lhs_solver, report.rhs_solver);
  append_baseline_bullets(out, report.baseline);
  out +=
      "| Scenario | LHS method | RHS method | Mu abs diff | Sigma abs diff | Sigma rel diff | q* abs diff | Same "
      "supported systs |\n";
  // Eight columns, matched by position to the header above and the cells below: three of text,
  // four right-aligned numbers and a yes/no.
  out += "| --- | --- | --- | ---: | ---: | ---: | ---: | --- |\n";
  for (const auto& e : report.scenarios) {
    // The dash for q* means that the report holds no difference, which is not the same as a
    // difference of zero.
    append_row(out,
               {e.name, e.lhs_optimizer_method, e.rhs_optimizer_method, fixed6(e.mu_abs_diff), fixed6(e.sigma_abs_diff),
                fixed6(e.sigma_rel_diff), fixed6_or_dash(e.q_star_abs_diff), yes_no(e.same_supported_systematics)});
  }
  return out;
}

CoreResult<std::string> render_calibration_campaign_solver_parity_markdown(
    const MeasurementCombinationCalibrationCampaignSolverParityReport& report) {
  if (report.schema_version != kCampaignParitySchema) {
    return core::fail(CoreError::validation("unsupported calibration-campaign solver parity schema_version '" +
                                            report.schema_version + "'"));
  }
  // join_code is given a list of strings, so the numeric seeds are turned into text first, in the
  // report's order.
  std::vector<std::string> seeds;
  seeds.reserve(report.seeds.size());
  for (std::uint64_t s : report.seeds) seeds.push_back(std::to_string(s));
  std::string out;
  append_title(out, "Measurement Combination Calibration Campaign Solver Parity");
  append_code_bullet(out, "POI", report.poi);
  append_solver_pair_bullet(out, report.lhs_solver, report.rhs_solver);
  // Has to stand before the baseline bullets, whose closing blank line ends the list.
  append_code_bullet(out, "Seeds", join_code(seeds));
  append_baseline_bullets(out, report.baseline);
  out +=
      "| Scenario | LHS fit method | RHS fit method | Fit mu abs diff | Fit sigma rel diff | Fit q* abs diff | Cal "
      "ratio center abs diff | LHS toy method | RHS toy method |\n";
  // Nine columns: the four numeric ones sit between the fit methods and the toy methods.
  out += "| --- | --- | --- | ---: | ---: | ---: | ---: | --- | --- |\n";
  for (const auto& e : report.scenarios) {
    // Both toy methods are printed as they are, with no verdict on whether they agree; that
    // comparison is made when the digest is built.
    append_row(out, {e.name, e.lhs_fit_optimizer_method, e.rhs_fit_optimizer_method, fixed6(e.fit_mu_abs_diff),
                     fixed6(e.fit_sigma_rel_diff), fixed6_or_dash(e.fit_q_star_abs_diff),
                     fixed6(e.mean_sigma_star_to_sigma_ratio_center_abs_diff), e.lhs_toy_generation_method,
                     e.rhs_toy_generation_method});
  }
  return out;
}

}  // namespace qx::combination_studies
