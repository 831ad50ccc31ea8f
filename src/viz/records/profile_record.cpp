// Reader and JSON value of the profile-likelihood curve.
#include "viz/records/profile_record.hpp"

#include <nlohmann/json.hpp>

#include "core/json/values.hpp"
#include "viz/records/record_kit.hpp"

namespace qx::viz {

const json::Record<ProfileCurvePoint>& json_describe(json::Tag<ProfileCurvePoint>) {
  static const auto r = ArtifactRecord<ProfileCurvePoint>("struct ProfileCurvePoint")
                            .field("mu", &ProfileCurvePoint::mu)
                            .field("q_mu", &ProfileCurvePoint::q_mu)
                            .field("nll_mu", &ProfileCurvePoint::nll_mu)
                            .field("converged", &ProfileCurvePoint::converged)
                            .field("n_iter", &ProfileCurvePoint::n_iter);
  return r.record();
}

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

nlohmann::json ProfileCurveArtifact::to_json_value() const {
  using core::json::json_array_from_f64s;
  using core::json::json_f64_value;
  nlohmann::json list = nlohmann::json::array();
  for (const auto& p : points) {
    list.push_back({{"mu", json_f64_value(p.mu)},
                    {"q_mu", json_f64_value(p.q_mu)},
                    {"nll_mu", json_f64_value(p.nll_mu)},
                    {"converged", p.converged},
                    {"n_iter", p.n_iter}});
  }
  nlohmann::json o = nlohmann::json::object();
  o["poi_index"] = poi_index;
  o["mu_hat"] = json_f64_value(mu_hat);
  o["nll_hat"] = json_f64_value(nll_hat);
  o["points"] = std::move(list);
  o["mu_values"] = json_array_from_f64s(mu_values);
  o["q_mu_values"] = json_array_from_f64s(q_mu_values);
  o["twice_delta_nll"] = json_array_from_f64s(twice_delta_nll);
  return o;
}

core::CoreResult<ProfileCurveArtifact> ProfileCurveArtifact::deserialize(std::string_view text) {
  return read_artifact_text<ProfileCurveArtifact>(text);
}

}  // namespace qx::viz
