// Columns, reader and JSON value of the ranking artifact.
#include "viz/records/ranking_record.hpp"

#include <nlohmann/json.hpp>

#include "core/json/values.hpp"
#include "inference/ranking.hpp"
#include "viz/records/record_kit.hpp"

namespace qx::viz {

RankingArtifact RankingArtifact::from_entries(std::vector<inference::RankingEntry> entries) {
  RankingArtifact a;
  a.names.reserve(entries.size());
  a.delta_mu_up.reserve(entries.size());
  a.delta_mu_down.reserve(entries.size());
  a.pull.reserve(entries.size());
  a.constraint.reserve(entries.size());
  for (auto& e : entries) {
    a.names.push_back(std::move(e.name));
    a.delta_mu_up.push_back(e.delta_mu_up);
    a.delta_mu_down.push_back(e.delta_mu_down);
    a.pull.push_back(e.pull);
    a.constraint.push_back(e.constraint);
  }
  return a;
}

const json::Record<RankingArtifact>& json_describe(json::Tag<RankingArtifact>) {
  static const auto r = ArtifactRecord<RankingArtifact>("struct RankingArtifact")
                            .field("names", &RankingArtifact::names)
                            .field("delta_mu_up", &RankingArtifact::delta_mu_up)
                            .field("delta_mu_down", &RankingArtifact::delta_mu_down)
                            .field("pull", &RankingArtifact::pull)
                            .field("constraint", &RankingArtifact::constraint);
  return r.record();
}

nlohmann::json RankingArtifact::to_json_value() const {
  using core::json::json_array_from_f64s;
  nlohmann::json o = nlohmann::json::object();
  o["names"] = core::json::json_array_from_strings(names);
  o["delta_mu_up"] = json_array_from_f64s(delta_mu_up);
  o["delta_mu_down"] = json_array_from_f64s(delta_mu_down);
  o["pull"] = json_array_from_f64s(pull);
  o["constraint"] = json_array_from_f64s(constraint);
  return o;
}

core::CoreResult<RankingArtifact> RankingArtifact::deserialize(std::string_view text) {
  return read_artifact_text<RankingArtifact>(text);
}

}  // namespace qx::viz
