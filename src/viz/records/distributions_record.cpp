// Reader and JSON value of the distributions artifact.
#include "viz/records/distributions_record.hpp"

#include "core/json/value_builders.hpp"
#include "viz/records/field_writers.hpp"
#include "viz/records/record_kit.hpp"
#include "viz/records/writer_kit.hpp"

namespace qx::viz {

using core::json::f64_array;

// Band edges as two lists; nothing in this table compares their lengths.
const json::Record<BandEnvelope>& json_describe(json::Tag<BandEnvelope>) {
  static const auto r =
      ArtifactRecord<BandEnvelope>("struct BandEnvelope").field("lo", &BandEnvelope::lo).field("hi", &BandEnvelope::hi);
  return r.record();
}

// The three texts are read as plain strings, so a policy word the builder does not write is still
// accepted by this table.
const json::Record<RatioPolicy>& json_describe(json::Tag<RatioPolicy>) {
  static const auto r = ArtifactRecord<RatioPolicy>("struct RatioPolicy")
                            .field("numerator", &RatioPolicy::numerator)
                            .field("denominator", &RatioPolicy::denominator)
                            .field("zero_policy", &RatioPolicy::zero_policy);
  return r.record();
}

// One sample's yields before and after the fit, keyed by the sample's name.
const json::Record<DistributionsSampleSeries>& json_describe(json::Tag<DistributionsSampleSeries>) {
  using S = DistributionsSampleSeries;
  static const auto r = ArtifactRecord<S>("struct DistributionsSampleSeries")
                            .field("name", &S::name)
                            .field("prefit_y", &S::prefit_y)
                            .field("postfit_y", &S::postfit_y);
  return r.record();
}

// The order of the calls is the positional order of a channel, so a new field in the middle would
// shift the ones after it. data_error_model is declared with its two permitted words, and a new
// error model must be added to that list. x_label is only announced here; DistributionsLabels
// reads it later.
const json::Record<DistributionsChannelArtifact>& json_describe(json::Tag<DistributionsChannelArtifact>) {
  using C = DistributionsChannelArtifact;
  static const auto r = ArtifactRecord<C>("struct DistributionsChannelArtifact")
                            .field("channel_name", &C::channel_name)
                            .field("bin_edges", &C::bin_edges)
                            .field("data_y", &C::data_y)
                            .field("data_yerr_lo", &C::data_yerr_lo)
                            .field("data_yerr_hi", &C::data_yerr_hi)
                            .word("data_error_model", &C::data_error_model, {"garwood_poisson_68", "sqrt_y_fallback"})
                            .field("data_is_blinded", &C::data_is_blinded)
                            .field("samples", &C::samples)
                            .field("stack_order", &C::stack_order)
                            .field("total_prefit_y", &C::total_prefit_y)
                            .field("total_postfit_y", &C::total_postfit_y)
                            .field("mc_band_prefit", &C::mc_band_prefit)
                            .field("mc_band_postfit", &C::mc_band_postfit)
                            .field("mc_band_postfit_stat", &C::mc_band_postfit_stat)
                            .field("ratio_policy", &C::ratio_policy)
                            .field("ratio_y", &C::ratio_y)
                            .field("ratio_yerr_lo", &C::ratio_yerr_lo)
                            .field("ratio_yerr_hi", &C::ratio_yerr_hi)
                            .field("ratio_band", &C::ratio_band)
                            .field("ratio_band_stat", &C::ratio_band_stat)
                            .extra("x_label");
  return r.record();
}

// Declared fields first, then three names that are bound in DistributionsExtras and filled by the
// second pass.
const json::Record<DistributionsArtifact>& json_describe(json::Tag<DistributionsArtifact>) {
  using A = DistributionsArtifact;
  static const auto r = ArtifactRecord<A>("struct DistributionsArtifact")
                            .field("schema_version", &A::schema_version)
                            .field("meta", &A::meta)
                            .field("channels", &A::channels)
                            .extra("postfit_band_source")
                            .extra("poi_held")
                            .extra("fit_regions");
  return r.record();
}

// The keys written beside the declared fields (named, not file-local: every
// artifact record has a describe function of the same name).
struct DistributionsExtras {
  std::optional<std::string> postfit_band_source;
  std::optional<HeldPoi> poi_held;
  std::optional<FitRegions> fit_regions;
};

// Second-pass table for the artifact-level keys. fit_regions goes through read_fit_regions so that
// an explicit null, every channel, stays distinct from a missing key, which leaves the optional
// empty.
const json::Record<DistributionsExtras>& json_describe(json::Tag<DistributionsExtras>) {
  static const auto r =
      ArtifactRecord<DistributionsExtras>("struct DistributionsArtifact")
          .field("postfit_band_source", &DistributionsExtras::postfit_band_source)
          .field("poi_held", &DistributionsExtras::poi_held)
          .custom("fit_regions", json::Presence::Optional,
                  [](json::Reader& r, DistributionsExtras& o) { return read_fit_regions(r, o.fit_regions); })
          .extras_only();
  return r.record();
}

// A channel's observable name, read from the object form only (the
// positional form of a channel keeps its fields as they always were).
struct DistributionsChannelLabel {
  std::optional<std::string> x_label;
};
// Mirrors only the path from the artifact to its channels' x_label. It is separate from
// DistributionsExtras so that a failure here does not fail the whole read.
struct DistributionsLabels {
  std::optional<std::vector<DistributionsChannelLabel>> channels;
};

// Uses the channel's type label but binds x_label alone; the channel's other fields are left to
// the first pass.
const json::Record<DistributionsChannelLabel>& json_describe(json::Tag<DistributionsChannelLabel>) {
  static const auto r = ArtifactRecord<DistributionsChannelLabel>("struct DistributionsChannelArtifact")
                            .field("x_label", &DistributionsChannelLabel::x_label)
                            .extras_only();
  return r.record();
}

// Descends into channels a second time, now with the label table as element type, so the list
// index is the link back to the channel read in the first pass.
const json::Record<DistributionsLabels>& json_describe(json::Tag<DistributionsLabels>) {
  static const auto r = ArtifactRecord<DistributionsLabels>("struct DistributionsArtifact")
                            .field("channels", &DistributionsLabels::channels)
                            .extras_only();
  return r.record();
}

namespace {

// The early return matters: serialize_band_envelope_field writes null for an absent band, whereas
// a channel has no key at all in that case.
core::CoreResult<void> put_band(core::json::Value& o, const char* key, const std::optional<BandEnvelope>& band) {
  if (!band) return {};  // absent bands are left out of the channel object
  return serialize_band_envelope_field(o, key, band);
}

// Builds one channel object. Lists and the ratio policy are written even when empty, while the
// optional members are skipped when they hold no value. The statement order has no effect on the
// printed text, because the object sorts its keys.
core::CoreResult<core::json::Value> channel_value(const DistributionsChannelArtifact& c) {
  core::json::Value o = core::json::Value::object();
  o["channel_name"] = c.channel_name;
  o["bin_edges"] = f64_array(c.bin_edges);
  o["data_y"] = f64_array(c.data_y);
  o["data_yerr_lo"] = f64_array(c.data_yerr_lo);
  o["data_yerr_hi"] = f64_array(c.data_yerr_hi);
  if (c.data_error_model) o["data_error_model"] = *c.data_error_model;
  // The test asks whether a value is present, not whether it is true, so a stored false would be
  // written as false.
  if (c.data_is_blinded) o["data_is_blinded"] = *c.data_is_blinded;
  core::json::Value samples = core::json::Value::array();
  // Samples keep the order of the vector; stack_order, when present, is written separately and
  // does not rearrange them.
  for (const auto& s : c.samples) {
    core::json::Value so = core::json::Value::object();
    so["name"] = s.name;
    so["prefit_y"] = f64_array(s.prefit_y);
    so["postfit_y"] = f64_array(s.postfit_y);
    samples.push_back(std::move(so));
  }
  o["samples"] = std::move(samples);
  if (c.stack_order) o["stack_order"] = core::json::string_array(*c.stack_order);
  o["total_prefit_y"] = f64_array(c.total_prefit_y);
  o["total_postfit_y"] = f64_array(c.total_postfit_y);
  // The pairs hold pointers to the optionals, so no band is copied into the list. The key text and
  // the member must match by hand here, since the compiler cannot notice two swapped bands.
  for (auto [key, band] :
       {std::pair{"mc_band_prefit", &c.mc_band_prefit}, std::pair{"mc_band_postfit", &c.mc_band_postfit},
        std::pair{"mc_band_postfit_stat", &c.mc_band_postfit_stat}}) {
    if (auto ok = put_band(o, key, *band); !ok) return core::fail(ok.error());
  }
  serialize_ratio_policy_field(o, c.ratio_policy);
  o["ratio_y"] = f64_array(c.ratio_y);
  o["ratio_yerr_lo"] = f64_array(c.ratio_yerr_lo);
  o["ratio_yerr_hi"] = f64_array(c.ratio_yerr_hi);
  // The ratio bands follow the same rule as the yield bands: left out when absent.
  for (auto [key, band] : {std::pair{"ratio_band", &c.ratio_band}, std::pair{"ratio_band_stat", &c.ratio_band_stat}}) {
    if (auto ok = put_band(o, key, *band); !ok) return core::fail(ok.error());
  }
  if (c.x_label) o["x_label"] = *c.x_label;
  return o;
}

}  // namespace

// Fails as a whole if the meta block or any channel fails, so no partly filled artifact is
// returned. Channels are written in vector order, and the reader depends on that order when it
// matches labels by index.
core::CoreResult<core::json::Value> DistributionsArtifact::to_value() const {
  auto head = object_with_meta(schema_version, meta);
  if (!head) return head;
  core::json::Value& o = *head;
  core::json::Value list = core::json::Value::array();
  for (const auto& c : channels) {
    auto v = channel_value(c);
    if (!v) return core::fail(v.error());
    list.push_back(std::move(*v));
  }
  o["channels"] = std::move(list);
  // The artifact-level keys are left out when unset. For fit_regions that differs from null: a
  // missing key says nothing about the fit, null says it saw every channel.
  if (postfit_band_source) o["postfit_band_source"] = *postfit_band_source;
  if (poi_held) o["poi_held"] = held_poi_value(*poi_held);
  if (fit_regions) o["fit_regions"] = fit_regions_value(*fit_regions);
  return head;
}

// Takes three passes over the same text. The first reads the declared fields and the second the
// artifact-level keys, and an error in either is returned. The third reads only the channel
// labels, and its failure is ignored.
core::CoreResult<DistributionsArtifact> DistributionsArtifact::deserialize(std::string_view text) {
  auto artifact = read_artifact_text<DistributionsArtifact>(text);
  if (!artifact) return artifact;
  auto extras = read_object_extras<DistributionsExtras>(text);
  if (!extras) return core::fail(extras.error());
  artifact->postfit_band_source = std::move(extras->postfit_band_source);
  artifact->poi_held = std::move(extras->poi_held);
  artifact->fit_regions = std::move(extras->fit_regions);
  // The observable names are a reading aid: where they cannot be read (a
  // channel in the positional form) the channels simply have none.
  if (auto labels = read_object_extras<DistributionsLabels>(text); labels && labels->channels) {
    // Index i names the same channel in both lists, as both come from one text. The double bound
    // keeps the access inside the shorter list, and a channel whose entry has no x_label is
    // assigned an empty optional.
    for (std::size_t i = 0; i < labels->channels->size() && i < artifact->channels.size(); ++i) {
      artifact->channels[i].x_label = std::move((*labels->channels)[i].x_label);
    }
  }
  return artifact;
}

}  // namespace qx::viz
