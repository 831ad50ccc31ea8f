// Markdown of the family matrix; see family_matrix.hpp.
#include "combination_studies/family_matrix.hpp"
#include "combination_studies/markdown_text.hpp"
#include "combination_studies/pairwise_markdown.hpp"

namespace qx::combination_studies {

// Renders a built family matrix as Markdown: a title, bullets for the POIs, two orders and the
// joint leader, a table with one row per family, and last the pairwise table. Ranks and scores are
// printed as stored, in the matrix's own family order. A matrix with another schema_version is
// refused with a validation error.
CoreResult<std::string> render_calibration_campaign_family_matrix_markdown(
    const MeasurementCombinationCalibrationCampaignFamilyMatrix& matrix) {
  if (matrix.schema_version != kFamilyMatrixSchema) {
    return core::fail(CoreError::validation("unsupported calibration campaign family matrix schema_version '" +
                                            matrix.schema_version + "'"));
  }
  std::string out;
  append_title(out, "Measurement Combination Calibration Campaign Family Matrix");
  append_poi_bullet(out, matrix.shared_poi, matrix.pois);
  append_code_bullet(out, "Fit order", join_code(matrix.aggregate.fit_order));
  append_code_bullet(out, "Calibration order", join_code(matrix.aggregate.calibration_order));
  // The leader may be empty, in which case the bullet ends in an empty pair of backquotes.
  append_code_bullet(out, "Joint severity leader", matrix.aggregate.family_with_highest_joint_severity);
  out += "\n";
  out +=
      "| Family | Fit rank | Calibration rank | Joint rank | Fit sigma ratio | Calibration ratio | Joint severity | "
      "Artifacts | Mixed POIs |\n";
  out += "| --- | ---: | ---: | ---: | ---: | ---: | ---: | ---: | --- |\n";
  for (const auto& f : matrix.families) {
    // The nine cells follow the header's column order.
    append_row(out,
               {f.label, std::to_string(f.fit_rank), std::to_string(f.calibration_rank), std::to_string(f.joint_rank),
                fixed6(f.highest_fit_inflation_value), fixed6(f.highest_calibration_inflation_value),
                fixed6(f.joint_severity_score), std::to_string(f.n_artifacts), yes_no(f.has_mixed_pois)});
  }
  // Brings its own leading empty line and adds nothing when there are no relations, as with a
  // single family, so no separator is written here.
  append_pairwise_table(out, matrix.pairwise);
  return out;
}

}  // namespace qx::combination_studies
