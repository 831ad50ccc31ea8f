// Reader and JSON value of the sample composition.
#include "viz/records/pie_record.hpp"

#include "core/json/value_builders.hpp"
#include "viz/records/record_kit.hpp"

namespace qx::viz {

// The fraction is read as a stored number and is not recomputed from yield_sum and the channel
// total.
const json::Record<PieSlice>& json_describe(json::Tag<PieSlice>) {
  static const auto r = ArtifactRecord<PieSlice>("struct PieSlice")
                            .field("sample_name", &PieSlice::sample_name)
                            .field("yield_sum", &PieSlice::yield_sum)
                            .field("fraction", &PieSlice::fraction);
  return r.record();
}

// Follows the declared order, with total_yield before slices.
const json::Record<PieChannelArtifact>& json_describe(json::Tag<PieChannelArtifact>) {
  static const auto r = ArtifactRecord<PieChannelArtifact>("struct PieChannelArtifact")
                            .field("channel_name", &PieChannelArtifact::channel_name)
                            .field("total_yield", &PieChannelArtifact::total_yield)
                            .field("slices", &PieChannelArtifact::slices);
  return r.record();
}

// The two extra keys are named here but not stored by this record; PieExtras picks them up in a
// second read of the same text.
const json::Record<PieArtifact>& json_describe(json::Tag<PieArtifact>) {
  static const auto r = ArtifactRecord<PieArtifact>("struct PieArtifact")
                            .field("schema_version", &PieArtifact::schema_version)
                            .field("channels", &PieArtifact::channels)
                            .extra("yields")
                            .extra("fit_regions");
  return r.record();
}

// The key written beside the declared fields (named, not file-local: every
// artifact record has a describe function of the same name).
struct PieExtras {
  // Both members are empty when the artifact does not have the key.
  std::optional<std::string> yields;
  std::optional<FitRegions> fit_regions;
};

// Carries the name of PieArtifact, not its own, so that it reads under the same name as the main
// record. The fit_regions key is optional and has its own reader function.
const json::Record<PieExtras>& json_describe(json::Tag<PieExtras>) {
  static const auto r = ArtifactRecord<PieExtras>("struct PieArtifact")
                            .field("yields", &PieExtras::yields)
                            .custom("fit_regions", json::Presence::Optional,
                                    [](json::Reader& r, PieExtras& o) { return read_fit_regions(r, o.fit_regions); })
                            .extras_only();
  return r.record();
}

// Builds the object from the inside out: slices, then channels, then the top level. A channel
// without slices gets an empty array.
core::json::Value PieArtifact::to_value() const {
  using core::json::f64_value;
  core::json::Value list = core::json::Value::array();
  for (const auto& c : channels) {
    core::json::Value slices = core::json::Value::array();
    for (const auto& s : c.slices) {
      slices.push_back(core::json::Value::object({{"sample_name", s.sample_name},
                                                  {"yield_sum", f64_value(s.yield_sum)},
                                                  {"fraction", f64_value(s.fraction)}}));
    }
    list.push_back(core::json::Value::object(
        {{"channel_name", c.channel_name}, {"total_yield", f64_value(c.total_yield)}, {"slices", std::move(slices)}}));
  }
  core::json::Value o = core::json::Value::object();
  o["schema_version"] = schema_version;
  o["channels"] = std::move(list);
  // The optional keys are left out when empty, so an artifact read without them is written without
  // them too.
  if (yields) o["yields"] = *yields;
  if (fit_regions) o["fit_regions"] = fit_regions_value(*fit_regions);
  return o;
}

// Reads the text twice, first for the declared fields and then for the extra keys, and merges the
// results.
core::CoreResult<PieArtifact> PieArtifact::deserialize(std::string_view text) {
  auto artifact = read_artifact_text<PieArtifact>(text);
  // Stops before the second read, so an error in the declared fields is the one reported.
  if (!artifact) return artifact;
  auto extras = read_object_extras<PieExtras>(text);
  // The error is wrapped anew because the two results hold different types.
  if (!extras) return core::fail(extras.error());
  artifact->yields = std::move(extras->yields);
  artifact->fit_regions = std::move(extras->fit_regions);
  return artifact;
}

}  // namespace qx::viz
