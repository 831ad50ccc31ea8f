// Reader and JSON value of the separation artifact.
#include "viz/records/separation_record.hpp"

#include "core/json/value_builders.hpp"
#include "viz/records/record_kit.hpp"

namespace qx::viz {

// Reads and writes the separation artifact, a list of channels each with two shapes and a
// separation number. The records for the channel and the artifact do the strict read; a second
// pair of records, nested the same way, picks out the x_label of each channel. deserialize then
// joins the two results by position in the channel list, so both passes must see the channels in
// the same order.
const json::Record<SeparationChannelArtifact>& json_describe(json::Tag<SeparationChannelArtifact>) {
  using C = SeparationChannelArtifact;
  static const auto r = ArtifactRecord<C>("struct SeparationChannelArtifact")
                            .field("channel_name", &C::channel_name)
                            .list_or_empty("bin_edges", &C::bin_edges)
                            .field("signal_shape", &C::signal_shape)
                            .field("background_shape", &C::background_shape)
                            .field("separation", &C::separation)
                            .extra("x_label");
  return r.record();
}

const json::Record<SeparationArtifact>& json_describe(json::Tag<SeparationArtifact>) {
  static const auto r = ArtifactRecord<SeparationArtifact>("struct SeparationArtifact")
                            .field("schema_version", &SeparationArtifact::schema_version)
                            .field("channels", &SeparationArtifact::channels);
  return r.record();
}

// The keys written beside the declared fields (named, not file-local: every
// artifact record has a describe function of the same name).
struct SeparationChannelLabel {
  std::optional<std::string> x_label;
};
// Mirrors the nesting of the artifact, since the label sits inside each channel and can be reached
// only through the channels list.
struct SeparationLabels {
  std::optional<std::vector<SeparationChannelLabel>> channels;
};

const json::Record<SeparationChannelLabel>& json_describe(json::Tag<SeparationChannelLabel>) {
  // Only x_label is read here; the shapes and other keys belong to the channel's own record, which
  // has already checked them in the first pass.
  static const auto r = ArtifactRecord<SeparationChannelLabel>("struct SeparationChannelArtifact")
                            .field("x_label", &SeparationChannelLabel::x_label)
                            .extras_only();
  return r.record();
}

const json::Record<SeparationLabels>& json_describe(json::Tag<SeparationLabels>) {
  static const auto r = ArtifactRecord<SeparationLabels>("struct SeparationArtifact")
                            .field("channels", &SeparationLabels::channels)
                            .extras_only();
  return r.record();
}

core::json::Value SeparationArtifact::to_value() const {
  using core::json::f64_array;
  core::json::Value list = core::json::Value::array();
  for (const auto& c : channels) {
    core::json::Value co = core::json::Value::object();
    co["channel_name"] = c.channel_name;
    // Leaving the key out loses nothing: the record's list_or_empty clears the list when bin_edges
    // is absent, so an empty list comes back as empty.
    if (!c.bin_edges.empty()) co["bin_edges"] = f64_array(c.bin_edges);
    co["signal_shape"] = f64_array(c.signal_shape);
    co["background_shape"] = f64_array(c.background_shape);
    co["separation"] = core::json::f64_value(c.separation);
    if (c.x_label) co["x_label"] = *c.x_label;
    list.push_back(std::move(co));
  }
  core::json::Value o = core::json::Value::object();
  o["schema_version"] = schema_version;
  o["channels"] = std::move(list);
  return o;
}

core::CoreResult<SeparationArtifact> SeparationArtifact::deserialize(std::string_view text) {
  auto artifact = read_artifact_text<SeparationArtifact>(text);
  // Errors in the declared fields end the read here. Unlike this one, an error from the label pass
  // below is dropped and the artifact is still returned.
  if (!artifact) return artifact;
  // The observable names are a reading aid: where they cannot be read (a
  // channel in the positional form) the channels simply have none.
  if (auto labels = read_object_extras<SeparationLabels>(text); labels && labels->channels) {
    // Labels are matched by index, not by channel name. With labels {"mass", none} the first
    // channel gets "mass" and the second stays without one; the double bound keeps both lists
    // within range.
    for (std::size_t i = 0; i < labels->channels->size() && i < artifact->channels.size(); ++i) {
      artifact->channels[i].x_label = std::move((*labels->channels)[i].x_label);
    }
  }
  return artifact;
}

}  // namespace qx::viz
