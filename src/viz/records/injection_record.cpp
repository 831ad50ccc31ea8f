// Reader of the signal-injection artifact.
#include "viz/records/injection_record.hpp"

#include "viz/records/record_kit.hpp"

namespace qx::viz {

// The text given to ArtifactRecord is the name the point is read under, so it stays the same if
// the alias P is renamed.
const json::Record<InjectionPoint>& json_describe(json::Tag<InjectionPoint>) {
  using P = InjectionPoint;
  // Static, since the returned reference must stay valid after the function ends; later calls
  // reuse the same record.
  static const auto r = ArtifactRecord<P>("struct InjectionPoint")
                            .field("mu_injected", &P::mu_injected)
                            .field("mu_hat_mean", &P::mu_hat_mean)
                            .field("mu_hat_std", &P::mu_hat_std)
                            .field("mu_hat_median", &P::mu_hat_median)
                            .field("pull_mean", &P::pull_mean)
                            .field("pull_std", &P::pull_std)
                            .field("n_toys", &P::n_toys)
                            .field("n_converged", &P::n_converged);
  return r.record();
}

// Points are read as a list of InjectionPoint, whose own describe function supplies their fields.
// The three value lists are separate fields filled from the text, not derived from points.
const json::Record<InjectionArtifact>& json_describe(json::Tag<InjectionArtifact>) {
  using A = InjectionArtifact;
  static const auto r = ArtifactRecord<A>("struct InjectionArtifact")
                            .field("poi_label", &A::poi_label)
                            .field("points", &A::points)
                            .field("mu_injected_values", &A::mu_injected_values)
                            .field("mu_hat_mean_values", &A::mu_hat_mean_values)
                            .field("mu_hat_std_values", &A::mu_hat_std_values)
                            .field("linearity_slope", &A::linearity_slope)
                            .field("linearity_intercept", &A::linearity_intercept);
  return r.record();
}

// Fields are taken from the text as they stand, with no recomputing of slope or intercept, and a
// failed read comes back as the error in the result.
core::CoreResult<InjectionArtifact> InjectionArtifact::deserialize(std::string_view text) {
  return read_artifact_text<InjectionArtifact>(text);
}

}  // namespace qx::viz
