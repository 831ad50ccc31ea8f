// Reader and JSON value of the CLs curve.
#include "viz/records/cls_record.hpp"

#include <nlohmann/json.hpp>

#include "core/json/values.hpp"
#include "viz/records/record_kit.hpp"

namespace qx::viz {

const json::Record<ClsCurvePoint>& json_describe(json::Tag<ClsCurvePoint>) {
  static const auto r = ArtifactRecord<ClsCurvePoint>("struct ClsCurvePoint")
                            .field("mu", &ClsCurvePoint::mu)
                            .field("cls", &ClsCurvePoint::cls)
                            .field("expected", &ClsCurvePoint::expected);
  return r.record();
}

const json::Record<ClsCurveArtifact>& json_describe(json::Tag<ClsCurveArtifact>) {
  using A = ClsCurveArtifact;
  static const auto r = ArtifactRecord<A>("struct ClsCurveArtifact")
                            .field("alpha", &A::alpha)
                            .field("nsigma_order", &A::nsigma_order)
                            .field("points", &A::points)
                            .field("mu_values", &A::mu_values)
                            .field("cls_obs", &A::cls_obs)
                            .field("cls_exp", &A::cls_exp)
                            .field("obs_limit", &A::obs_limit)
                            .field("exp_limits", &A::exp_limits);
  return r.record();
}

nlohmann::json ClsCurveArtifact::to_json_value() const {
  using core::json::json_array_from_f64s;
  using core::json::json_f64_value;
  nlohmann::json list = nlohmann::json::array();
  for (const auto& p : points) {
    list.push_back({{"mu", json_f64_value(p.mu)},
                    {"cls", json_f64_value(p.cls)},
                    {"expected", core::json::json_array_from_f64_quintuple(p.expected)}});
  }
  nlohmann::json order = nlohmann::json::array();
  for (std::int32_t n : nsigma_order) order.push_back(n);
  nlohmann::json bands = nlohmann::json::array();
  for (const auto& band : cls_exp) bands.push_back(json_array_from_f64s(band));
  nlohmann::json o = nlohmann::json::object();
  o["alpha"] = json_f64_value(alpha);
  o["nsigma_order"] = std::move(order);
  o["points"] = std::move(list);
  o["mu_values"] = json_array_from_f64s(mu_values);
  o["cls_obs"] = json_array_from_f64s(cls_obs);
  o["cls_exp"] = std::move(bands);
  o["obs_limit"] = json_f64_value(obs_limit);
  o["exp_limits"] = core::json::json_array_from_f64_quintuple(exp_limits);
  return o;
}

core::CoreResult<ClsCurveArtifact> ClsCurveArtifact::deserialize(std::string_view text) {
  return read_artifact_text<ClsCurveArtifact>(text);
}

}  // namespace qx::viz
