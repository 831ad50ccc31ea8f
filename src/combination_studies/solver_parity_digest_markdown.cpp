// Markdown of the two solver-parity digests; see solver_parity_digest.hpp.
#include "combination_studies/markdown_text.hpp"
#include "combination_studies/solver_parity_digest.hpp"

namespace qx::combination_studies {

namespace {

// A name list in one code span per name; "none" stands in its own span.
std::string names_or_none(const std::vector<std::string>& names) {
  // An empty list thus shows as a word in its bullet instead of a blank value, so a reader can
  // tell that nothing mismatched.
  return names.empty() ? std::string("none") : join_code(names);
}

}  // namespace

CoreResult<std::string> render_scenario_study_solver_parity_digest_markdown(
    const MeasurementCombinationScenarioStudySolverParityDigest& digest) {
  // Tests the digest's own schema, not source_schema_version, and does so before any text is
  // built, so a refused digest yields no partial Markdown.
  if (digest.schema_version != kScenarioParityDigestSchema) {
    return core::fail(CoreError::validation("unsupported scenario-study solver parity digest schema_version '" +
                                            digest.schema_version + "'"));
  }
  std::string out;
  append_title(out, "Measurement Combination Scenario Study Solver Parity Digest");
  append_code_bullet(out, "POI", digest.poi);
  append_solver_pair_bullet(out, digest.lhs_solver, digest.rhs_solver);
  // The names are printed as the digest holds them; nothing is ranked or compared again here. The
  // confidence level, stability and baseline are not part of this text.
  append_code_bullet(out, "Dominant mu gap scenario", digest.dominant_mu_gap_scenario);
  append_code_bullet(out, "Dominant sigma gap scenario", digest.dominant_sigma_gap_scenario);
  append_code_bullet(out, "Dominant q* gap scenario", digest.dominant_q_star_gap_scenario);
  append_code_bullet(out, "Supported-systematics mismatches",
                     names_or_none(digest.aggregate.supported_systematics_mismatch_scenarios));
  append_code_bullet(out, "Perturbative overlap failures",
                     names_or_none(digest.aggregate.perturbative_overlap_failure_scenarios));
  // The blank line closes the bullet list. Without it a Markdown parser may read the table's
  // header as a continuation of the last bullet.
  out += "\n";
  out +=
      "| Scenario | Label | Assignments | Mu rank | Sigma rank | q* rank | Mu abs diff | Sigma rel diff | q* abs diff "
      "| Same supported systs | Both perturbative |\n";
  // Header, alignment line and rows must keep the same eleven columns in the same order; a new
  // column has to be added in all three places. The colon on the right aligns the numeric columns
  // to the right.
  out += "| --- | --- | ---: | ---: | ---: | ---: | ---: | ---: | ---: | --- | --- |\n";
  for (const auto& s : digest.scenarios) {
    // A missing q* difference shows as a dash, yet its rank column still holds a number, since the
    // digest ranked it as a gap of 0.0.
    append_row(out, {s.name, s.label, std::to_string(s.n_assignments), std::to_string(s.mu_gap_rank),
                     std::to_string(s.sigma_gap_rank), std::to_string(s.q_star_gap_rank), fixed6(s.mu_abs_diff),
                     fixed6(s.sigma_rel_diff), fixed6_or_dash(s.q_star_abs_diff), yes_no(s.same_supported_systematics),
                     yes_no(s.both_perturbative_within_threshold)});
  }
  return out;
}

CoreResult<std::string> render_calibration_campaign_solver_parity_digest_markdown(
    const MeasurementCombinationCalibrationCampaignSolverParityDigest& digest) {
  // A scenario-study digest is a different type, so this test catches a campaign digest whose
  // schema string is not the expected one, such as one never filled in.
  if (digest.schema_version != kCampaignParityDigestSchema) {
    return core::fail(CoreError::validation("unsupported calibration-campaign solver parity digest schema_version '" +
                                            digest.schema_version + "'"));
  }
  std::string out;
  append_title(out, "Measurement Combination Calibration Campaign Solver Parity Digest");
  append_code_bullet(out, "POI", digest.poi);
  append_solver_pair_bullet(out, digest.lhs_solver, digest.rhs_solver);
  append_code_bullet(out, "Dominant fit gap scenario", digest.dominant_fit_gap_scenario);
  append_code_bullet(out, "Dominant calibration gap scenario", digest.dominant_calibration_gap_scenario);
  append_code_bullet(out, "Toy-method mismatches",
                     names_or_none(digest.aggregate.toy_generation_method_mismatch_scenarios));
  out += "\n";
  // Adjacent string literals join with nothing between them, so the space at the end of a piece is
  // part of the heading: "Fit q* " and "abs diff" make one column title.
  out +=
      "| Scenario | Label | Assignments | Fit rank | Calibration rank | Fit mu abs diff | Fit sigma rel diff | Fit q* "
      "abs diff | Cal ratio center abs diff | Sigma* frac abs diff | Bartlett improve frac abs diff | Same toy method "
      "|\n";
  // Twelve columns here: two of text, nine numeric, then the yes/no one. The row below has to list
  // its cells in this order.
  out += "| --- | --- | ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: | --- |\n";
  // Rows come out in the digest's order, which is the report's, and not sorted by rank. A digest
  // without scenarios would give the table head alone.
  for (const auto& s : digest.scenarios) {
    append_row(out, {s.name, s.label, std::to_string(s.n_assignments), std::to_string(s.fit_gap_rank),
                     std::to_string(s.calibration_gap_rank), fixed6(s.fit_mu_abs_diff), fixed6(s.fit_sigma_rel_diff),
                     fixed6_or_dash(s.fit_q_star_abs_diff), fixed6(s.calibration_ratio_center_abs_diff),
                     fixed6(s.sigma_star_ge_sigma_fraction_abs_diff),
                     fixed6(s.bartlett_improves_mean_q_fraction_abs_diff), yes_no(s.same_toy_generation_method)});
  }
  return out;
}

}  // namespace qx::combination_studies
