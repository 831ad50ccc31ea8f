// Reader and JSON value of the CLs curve.
#include "viz/records/cls_record.hpp"

#include "core/json/value_builders.hpp"
#include "viz/records/record_kit.hpp"

namespace qx::viz {

// The description is a function-local static: it is built on the first call and lives until the
// program ends, so the returned reference does not dangle.
const json::Record<ClsCurvePoint>& json_describe(json::Tag<ClsCurvePoint>) {
  static const auto r = ArtifactRecord<ClsCurvePoint>("struct ClsCurvePoint")
                            .field("mu", &ClsCurvePoint::mu)
                            .field("cls", &ClsCurvePoint::cls)
                            .field("expected", &ClsCurvePoint::expected);
  return r.record();
}

// The names given here are the same eight keys that to_value writes. A renamed or added field has
// to change in both places, or written curves and this description drift apart.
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

// Writes the members as they stand: the per-point objects and the parallel lists are both stored,
// and nothing here checks that their lengths agree or derives one from the other.
core::json::Value ClsCurveArtifact::to_value() const {
  using core::json::f64_array;
  using core::json::f64_value;
  core::json::Value list = core::json::Value::array();
  for (const auto& p : points) {
    list.push_back(core::json::Value::object(
        {{"mu", f64_value(p.mu)}, {"cls", f64_value(p.cls)}, {"expected", core::json::f64_array(p.expected)}}));
  }
  core::json::Value order = core::json::Value::array();
  // These are pushed as integers, unlike the other numbers of the artifact, which go through the
  // f64 helpers.
  for (std::int32_t n : nsigma_order) order.push_back(n);
  core::json::Value bands = core::json::Value::array();
  // The result is an array of arrays, one inner list per band, with the outer order kept as held
  // in cls_exp.
  for (const auto& band : cls_exp) bands.push_back(f64_array(band));
  core::json::Value o = core::json::Value::object();
  o["alpha"] = f64_value(alpha);
  o["nsigma_order"] = std::move(order);
  o["points"] = std::move(list);
  o["mu_values"] = f64_array(mu_values);
  o["cls_obs"] = f64_array(cls_obs);
  o["cls_exp"] = std::move(bands);
  o["obs_limit"] = f64_value(obs_limit);
  o["exp_limits"] = core::json::f64_array(exp_limits);
  return o;
}

// A failed read comes back as the error of the result, so a caller has to test it before using the
// curve.
core::CoreResult<ClsCurveArtifact> ClsCurveArtifact::deserialize(std::string_view text) {
  return read_artifact_text<ClsCurveArtifact>(text);
}

}  // namespace qx::viz
