// Reader and JSON value of the yields artifact.
#include "viz/records/yields_record.hpp"

#include "core/json/value_builders.hpp"
#include "viz/records/record_kit.hpp"
#include "viz/records/writer_kit.hpp"

namespace qx::viz {

using core::json::f64_value;

// The three keys match those to_value writes for each sample, so a rename has to be made in both
// for written files to read back.
const json::Record<YieldsSample>& json_describe(json::Tag<YieldsSample>) {
  static const auto r = ArtifactRecord<YieldsSample>("struct YieldsSample")
                            .field("name", &YieldsSample::name)
                            .field("prefit", &YieldsSample::prefit)
                            .field("postfit", &YieldsSample::postfit);
  return r.record();
}

// Nests the sample description through the samples field. data_is_blinded is an optional member,
// which keeps a document that says nothing about blinding distinct from one that says false.
const json::Record<YieldsChannel>& json_describe(json::Tag<YieldsChannel>) {
  static const auto r = ArtifactRecord<YieldsChannel>("struct YieldsChannel")
                            .field("channel_name", &YieldsChannel::channel_name)
                            .field("data", &YieldsChannel::data)
                            .field("data_is_blinded", &YieldsChannel::data_is_blinded)
                            .field("samples", &YieldsChannel::samples)
                            .field("total_prefit", &YieldsChannel::total_prefit)
                            .field("total_postfit", &YieldsChannel::total_postfit);
  return r.record();
}

// poi_held and fit_regions are named without a member here, and YieldsExtras picks up their values
// in the second pass of deserialize.
const json::Record<YieldsArtifact>& json_describe(json::Tag<YieldsArtifact>) {
  static const auto r = ArtifactRecord<YieldsArtifact>("struct YieldsArtifact")
                            .field("schema_version", &YieldsArtifact::schema_version)
                            .field("meta", &YieldsArtifact::meta)
                            .field("channels", &YieldsArtifact::channels)
                            .extra("poi_held")
                            .extra("fit_regions");
  return r.record();
}

// The keys written beside the declared fields (named, not file-local: every
// artifact record has a describe function of the same name).
struct YieldsExtras {
  std::optional<HeldPoi> poi_held;
  std::optional<FitRegions> fit_regions;
};

const json::Record<YieldsExtras>& json_describe(json::Tag<YieldsExtras>) {
  // poi_held is bound straight to its member, while fit_regions goes through read_fit_regions,
  // which fills the optional it is handed. Being marked optional, the key may be missing, and the
  // artifact then has no regions.
  static const auto r = ArtifactRecord<YieldsExtras>("struct YieldsArtifact")
                            .field("poi_held", &YieldsExtras::poi_held)
                            .custom("fit_regions", json::Presence::Optional,
                                    [](json::Reader& r, YieldsExtras& o) { return read_fit_regions(r, o.fit_regions); })
                            .extras_only();
  return r.record();
}

// Builds the tree from the inside out: the samples of a channel, then the channel, then the list,
// each moved into its parent once complete. Channels and samples keep their order in the vectors.
// The one failure is that of object_with_meta.
core::CoreResult<core::json::Value> YieldsArtifact::to_value() const {
  auto head = object_with_meta(schema_version, meta);
  if (!head) return head;
  core::json::Value& o = *head;
  core::json::Value list = core::json::Value::array();
  for (const auto& c : channels) {
    core::json::Value co = core::json::Value::object();
    co["channel_name"] = c.channel_name;
    co["data"] = f64_value(c.data);
    // The condition asks whether the flag is set at all, and the dereference writes its value. A
    // flag holding false is therefore written as false, and an unset one writes no key.
    if (c.data_is_blinded) co["data_is_blinded"] = *c.data_is_blinded;
    core::json::Value samples = core::json::Value::array();
    for (const auto& s : c.samples) {
      samples.push_back(core::json::Value::object(
          {{"name", s.name}, {"prefit", f64_value(s.prefit)}, {"postfit", f64_value(s.postfit)}}));
    }
    // The array is moved from here, which is fine because a fresh one is made for the next
    // channel.
    co["samples"] = std::move(samples);
    co["total_prefit"] = f64_value(c.total_prefit);
    co["total_postfit"] = f64_value(c.total_postfit);
    list.push_back(std::move(co));
  }
  o["channels"] = std::move(list);
  // The side keys come after channels, and each is left out when its optional is empty.
  if (poi_held) o["poi_held"] = held_poi_value(*poi_held);
  if (fit_regions) o["fit_regions"] = fit_regions_value(*fit_regions);
  return head;
}

// Parses the text once for the declared fields and once more for poi_held and fit_regions. The
// second pass runs only if the first succeeded, and its error replaces the artifact already read.
core::CoreResult<YieldsArtifact> YieldsArtifact::deserialize(std::string_view text) {
  auto artifact = read_artifact_text<YieldsArtifact>(text);
  if (!artifact) return artifact;
  auto extras = read_object_extras<YieldsExtras>(text);
  if (!extras) return core::fail(extras.error());
  artifact->poi_held = std::move(extras->poi_held);
  artifact->fit_regions = std::move(extras->fit_regions);
  return artifact;
}

}  // namespace qx::viz
