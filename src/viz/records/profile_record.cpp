// Reader and JSON value of the profile-likelihood curve.
#include "viz/records/profile_record.hpp"

#include "core/json/value_builders.hpp"
#include "viz/records/record_kit.hpp"

namespace qx::viz {

// One scan point. The two flags of the minimisation, converged and n_iter, are required to have
// their own types: a null is refused there, while a null in the three numbers reads as NaN.
const json::Record<ProfileCurvePoint>& json_describe(json::Tag<ProfileCurvePoint>) {
  static const auto r = ArtifactRecord<ProfileCurvePoint>("struct ProfileCurvePoint")
                            .field("mu", &ProfileCurvePoint::mu)
                            .field("q_mu", &ProfileCurvePoint::q_mu)
                            .field("nll_mu", &ProfileCurvePoint::nll_mu)
                            .field("converged", &ProfileCurvePoint::converged)
                            .field("n_iter", &ProfileCurvePoint::n_iter);
  return r.record();
}

// The curve is held twice, as points and as separate lists, and each form is read from its own
// key.
const json::Record<ProfileCurveArtifact>& json_describe(json::Tag<ProfileCurveArtifact>) {
  using A = ProfileCurveArtifact;
  static const auto r = ArtifactRecord<A>("struct ProfileCurveArtifact")
                            .field("poi_index", &A::poi_index)
                            .field("mu_hat", &A::mu_hat)
                            .field("nll_hat", &A::nll_hat)
                            .field("points", &A::points)
                            .field("mu_values", &A::mu_values)
                            .field("q_mu_values", &A::q_mu_values)
                            .field("twice_delta_nll", &A::twice_delta_nll);
  return r.record();
}

// Writes the members as they are. The lists are not rebuilt from points, so code that edits a
// point must also update the matching list entries.
core::json::Value ProfileCurveArtifact::to_value() const {
  using core::json::f64_array;
  using core::json::f64_value;
  core::json::Value list = core::json::Value::array();
  for (const auto& p : points) {
    // Only the floating-point members go through f64_value. An infinite q_mu is written as null
    // and comes back as NaN, so such a point does not survive a round trip unchanged.
    list.push_back(core::json::Value::object({{"mu", f64_value(p.mu)},
                                              {"q_mu", f64_value(p.q_mu)},
                                              {"nll_mu", f64_value(p.nll_mu)},
                                              {"converged", p.converged},
                                              {"n_iter", p.n_iter}}));
  }
  core::json::Value o = core::json::Value::object();
  o["poi_index"] = poi_index;
  o["mu_hat"] = f64_value(mu_hat);
  o["nll_hat"] = f64_value(nll_hat);
  // The list is moved, so it must not be used after this line.
  o["points"] = std::move(list);
  o["mu_values"] = f64_array(mu_values);
  o["q_mu_values"] = f64_array(q_mu_values);
  o["twice_delta_nll"] = f64_array(twice_delta_nll);
  return o;
}

// Returns either the complete curve or the read error. No extra keys are read here, so one pass
// over the text is enough.
core::CoreResult<ProfileCurveArtifact> ProfileCurveArtifact::deserialize(std::string_view text) {
  return read_artifact_text<ProfileCurveArtifact>(text);
}

}  // namespace qx::viz
