// Reader and JSON value of the sample composition.
#include "viz/records/pie_record.hpp"

#include <nlohmann/json.hpp>

#include "core/json/values.hpp"
#include "viz/records/record_kit.hpp"

namespace qx::viz {

const json::Record<PieSlice>& json_describe(json::Tag<PieSlice>) {
  static const auto r = ArtifactRecord<PieSlice>("struct PieSlice")
                            .field("sample_name", &PieSlice::sample_name)
                            .field("yield_sum", &PieSlice::yield_sum)
                            .field("fraction", &PieSlice::fraction);
  return r.record();
}

const json::Record<PieChannelArtifact>& json_describe(json::Tag<PieChannelArtifact>) {
  static const auto r = ArtifactRecord<PieChannelArtifact>("struct PieChannelArtifact")
                            .field("channel_name", &PieChannelArtifact::channel_name)
                            .field("total_yield", &PieChannelArtifact::total_yield)
                            .field("slices", &PieChannelArtifact::slices);
  return r.record();
}

const json::Record<PieArtifact>& json_describe(json::Tag<PieArtifact>) {
  static const auto r = ArtifactRecord<PieArtifact>("struct PieArtifact")
                            .field("schema_version", &PieArtifact::schema_version)
                            .field("channels", &PieArtifact::channels);
  return r.record();
}

nlohmann::json PieArtifact::to_json_value() const {
  using core::json::json_f64_value;
  nlohmann::json list = nlohmann::json::array();
  for (const auto& c : channels) {
    nlohmann::json slices = nlohmann::json::array();
    for (const auto& s : c.slices) {
      slices.push_back({{"sample_name", s.sample_name},
                        {"yield_sum", json_f64_value(s.yield_sum)},
                        {"fraction", json_f64_value(s.fraction)}});
    }
    list.push_back({{"channel_name", c.channel_name},
                    {"total_yield", json_f64_value(c.total_yield)},
                    {"slices", std::move(slices)}});
  }
  nlohmann::json o = nlohmann::json::object();
  o["schema_version"] = schema_version;
  o["channels"] = std::move(list);
  return o;
}

core::CoreResult<PieArtifact> PieArtifact::deserialize(std::string_view text) {
  return read_artifact_text<PieArtifact>(text);
}

}  // namespace qx::viz
