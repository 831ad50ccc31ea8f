// Reader of the significance-scan artifact.
#include "viz/records/significance_record.hpp"

#include "viz/records/record_kit.hpp"

namespace qx::viz {

// Reads a significance scan from JSON text and has no writing side. The artifact's record reads
// its points list through the point record, then the value lists and the best point as separate
// fields of the document.
const json::Record<SignificanceScanPoint>& json_describe(json::Tag<SignificanceScanPoint>) {
  using P = SignificanceScanPoint;
  static const auto r = ArtifactRecord<P>("struct SignificanceScanPoint")
                            .field("scan_value", &P::scan_value)
                            .field("p0", &P::p0)
                            .field("z_obs", &P::z_obs)
                            .field("z_exp", &P::z_exp)
                            .field("mu_hat", &P::mu_hat)
                            .field("q0", &P::q0);
  return r.record();
}

const json::Record<SignificanceScanArtifact>& json_describe(json::Tag<SignificanceScanArtifact>) {
  using A = SignificanceScanArtifact;
  // The order of these calls is the declared order of the struct, so a new field has to go in the
  // same place in both.
  static const auto r = ArtifactRecord<A>("struct SignificanceScanArtifact")
                            .field("scan_label", &A::scan_label)
                            .field("points", &A::points)
                            .field("scan_values", &A::scan_values)
                            .field("p0_values", &A::p0_values)
                            .field("z_obs_values", &A::z_obs_values)
                            .field("z_exp_values", &A::z_exp_values)
                            .count("best_index", &A::best_index)
                            .field("best_z_obs", &A::best_z_obs);
  return r.record();
}

core::CoreResult<SignificanceScanArtifact> SignificanceScanArtifact::deserialize(std::string_view text) {
  // Nothing is worked out from the points: the value lists, best_index and best_z_obs are stored
  // as the text gives them. Code that indexes with best_index has to check it against the list it
  // uses.
  return read_artifact_text<SignificanceScanArtifact>(text);
}

}  // namespace qx::viz
