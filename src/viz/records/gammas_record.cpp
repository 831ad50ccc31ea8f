// Reader and JSON value of the gammas artifact.
#include "viz/records/gammas_record.hpp"

#include "core/json/value_builders.hpp"
#include "viz/records/record_kit.hpp"
#include "viz/records/writer_kit.hpp"

namespace qx::viz {

using core::json::f64_value;

// Seven fields in positional order. channel and bin_index may be without a value, which the writer
// below shows as null.
const json::Record<GammaEntry>& json_describe(json::Tag<GammaEntry>) {
  static const auto r = ArtifactRecord<GammaEntry>("struct GammaEntry")
                            .field("name", &GammaEntry::name)
                            .field("channel", &GammaEntry::channel)
                            .field("bin_index", &GammaEntry::bin_index)
                            .field("prefit_value", &GammaEntry::prefit_value)
                            .field("prefit_sigma", &GammaEntry::prefit_sigma)
                            .field("postfit_value", &GammaEntry::postfit_value)
                            .field("postfit_sigma", &GammaEntry::postfit_sigma);
  return r.record();
}

// The last two names are only announced; GammasExtras binds them. A key added beside the fields
// needs an entry in both tables, a member in both structs and a move in deserialize.
const json::Record<GammasArtifact>& json_describe(json::Tag<GammasArtifact>) {
  static const auto r = ArtifactRecord<GammasArtifact>("struct GammasArtifact")
                            .field("schema_version", &GammasArtifact::schema_version)
                            .field("meta", &GammasArtifact::meta)
                            .field("entries", &GammasArtifact::entries)
                            .extra("fit_regions")
                            .extra("bin_parameters");
  return r.record();
}

// The key written beside the declared fields (named, not file-local: every
// artifact record has a describe function of the same name).
struct GammasExtras {
  std::optional<FitRegions> fit_regions;
  std::optional<BinParameters> bin_parameters;
};

// The custom reader keeps the two meanings of fit_regions apart: null stores a FitRegions without
// a list, a missing key stores nothing. It also rejects an empty list and repeated names, which
// fails the whole read.
const json::Record<GammasExtras>& json_describe(json::Tag<GammasExtras>) {
  static const auto r = ArtifactRecord<GammasExtras>("struct GammasArtifact")
                            .custom("fit_regions", json::Presence::Optional,
                                    [](json::Reader& r, GammasExtras& o) { return read_fit_regions(r, o.fit_regions); })
                            .field("bin_parameters", &GammasExtras::bin_parameters)
                            .extras_only();
  return r.record();
}

// Writes the entries in vector order on top of the object with the schema version and meta block.
// A failure of that first step is returned as it is, and nothing after it can fail.
core::CoreResult<core::json::Value> GammasArtifact::to_value() const {
  auto head = object_with_meta(schema_version, meta);
  if (!head) return head;
  core::json::Value& o = *head;
  core::json::Value list = core::json::Value::array();
  for (const auto& e : entries) {
    core::json::Value eo = core::json::Value::object();
    eo["name"] = e.name;
    // Unlike the other artifacts, a gamma entry writes its two optional
    // fields as null when they have no value.
    eo["channel"] = e.channel ? core::json::Value(*e.channel) : core::json::Value(nullptr);
    // Presence is tested, not the number, so bin 0 is written as 0 and only a missing index
    // becomes null. The explicit Value on both sides gives the conditional one common type.
    eo["bin_index"] = e.bin_index ? core::json::Value(*e.bin_index) : core::json::Value(nullptr);
    eo["prefit_value"] = f64_value(e.prefit_value);
    eo["prefit_sigma"] = f64_value(e.prefit_sigma);
    eo["postfit_value"] = f64_value(e.postfit_value);
    eo["postfit_sigma"] = f64_value(e.postfit_sigma);
    list.push_back(std::move(eo));
  }
  o["entries"] = std::move(list);
  // Unlike the entry fields above, these two are left out when unset. Writing null for an unset
  // fit_regions would read back as a fit that saw every channel.
  if (fit_regions) o["fit_regions"] = fit_regions_value(*fit_regions);
  if (bin_parameters) o["bin_parameters"] = bin_parameters_value(*bin_parameters);
  return head;
}

// Runs the declared fields first and the keys beside them second, over the same text. The extras
// are moved into the artifact only after both passes succeed, so the caller gets either a complete
// artifact or an error.
core::CoreResult<GammasArtifact> GammasArtifact::deserialize(std::string_view text) {
  auto artifact = read_artifact_text<GammasArtifact>(text);
  if (!artifact) return artifact;
  auto extras = read_object_extras<GammasExtras>(text);
  if (!extras) return core::fail(extras.error());
  artifact->fit_regions = std::move(extras->fit_regions);
  artifact->bin_parameters = std::move(extras->bin_parameters);
  return artifact;
}

}  // namespace qx::viz
