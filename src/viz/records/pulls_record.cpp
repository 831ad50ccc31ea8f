// Reader and JSON value of the pulls artifact.
#include "viz/records/pulls_record.hpp"

#include "core/json/value_builders.hpp"
#include "viz/records/record_kit.hpp"
#include "viz/records/writer_kit.hpp"

namespace qx::viz {

using core::json::f64_value;

// Reads and writes the pulls artifact as JSON. Reading takes two passes over the same text: the
// artifact's own record fills the declared fields and passes over the two extra keys, then the
// extras record reads just those keys, and deserialize moves them across. Writing does not use the
// records: to_value sets each key by hand, so a field added to a record must be added there too.
const json::Record<PullEntry>& json_describe(json::Tag<PullEntry>) {
  static const auto r = ArtifactRecord<PullEntry>("struct PullEntry")
                            .field("name", &PullEntry::name)
                            .field("kind", &PullEntry::kind)
                            .field("group", &PullEntry::group)
                            .field("prefit_center", &PullEntry::prefit_center)
                            .field("prefit_sigma", &PullEntry::prefit_sigma)
                            .field("postfit_center", &PullEntry::postfit_center)
                            .field("postfit_sigma", &PullEntry::postfit_sigma)
                            .field("pull", &PullEntry::pull)
                            .field("constraint", &PullEntry::constraint);
  return r.record();
}

const json::Record<PullsArtifact>& json_describe(json::Tag<PullsArtifact>) {
  // The record is built on the first call and kept for the life of the program, which is why a
  // reference into it can be returned. The two extra keys are named here so that this pass knows
  // them but leaves their values alone.
  static const auto r = ArtifactRecord<PullsArtifact>("struct PullsArtifact")
                            .field("schema_version", &PullsArtifact::schema_version)
                            .field("meta", &PullsArtifact::meta)
                            .field("ordering_policy", &PullsArtifact::ordering_policy)
                            .field("entries", &PullsArtifact::entries)
                            .extra("fit_regions")
                            .extra("bin_parameters");
  return r.record();
}

// The key written beside the declared fields (named, not file-local: every
// artifact record has a describe function of the same name).
struct PullsExtras {
  std::optional<FitRegions> fit_regions;
  std::optional<BinParameters> bin_parameters;
};

const json::Record<PullsExtras>& json_describe(json::Tag<PullsExtras>) {
  // Bears the artifact's name rather than its own, so both passes go by the same struct name.
  static const auto r = ArtifactRecord<PullsExtras>("struct PullsArtifact")
                            .custom("fit_regions", json::Presence::Optional,
                                    [](json::Reader& r, PullsExtras& o) { return read_fit_regions(r, o.fit_regions); })
                            .field("bin_parameters", &PullsExtras::bin_parameters)
                            .extras_only();
  return r.record();
}

core::CoreResult<core::json::Value> PullsArtifact::to_value() const {
  // Building the head can fail, and then its error is returned before any row is built. Otherwise
  // o refers to the object inside head, so everything set through o is part of what is returned at
  // the end.
  auto head = object_with_meta(schema_version, meta);
  if (!head) return head;
  core::json::Value& o = *head;
  if (ordering_policy) o["ordering_policy"] = *ordering_policy;
  core::json::Value list = core::json::Value::array();
  for (const auto& e : entries) {
    core::json::Value eo = core::json::Value::object();
    eo["name"] = e.name;
    eo["kind"] = e.kind;
    // An empty optional leaves its key out, and the reader takes the absent key as empty again.
    // The pull and constraint below are required by the record, so they are written for every row.
    if (e.group) eo["group"] = *e.group;
    if (e.prefit_center) eo["prefit_center"] = f64_value(*e.prefit_center);
    if (e.prefit_sigma) eo["prefit_sigma"] = f64_value(*e.prefit_sigma);
    if (e.postfit_center) eo["postfit_center"] = f64_value(*e.postfit_center);
    if (e.postfit_sigma) eo["postfit_sigma"] = f64_value(*e.postfit_sigma);
    eo["pull"] = f64_value(e.pull);
    eo["constraint"] = f64_value(e.constraint);
    list.push_back(std::move(eo));
  }
  o["entries"] = std::move(list);
  if (fit_regions) o["fit_regions"] = fit_regions_value(*fit_regions);
  if (bin_parameters) o["bin_parameters"] = bin_parameters_value(*bin_parameters);
  return head;
}

core::CoreResult<PullsArtifact> PullsArtifact::deserialize(std::string_view text) {
  auto artifact = read_artifact_text<PullsArtifact>(text);
  if (!artifact) return artifact;
  // Runs only once the first pass has accepted the text, as read_object_extras asks. For text
  // starting with '[' it returns an empty PullsExtras, so both members stay unset; an error in
  // either extra fails the whole read.
  auto extras = read_object_extras<PullsExtras>(text);
  if (!extras) return core::fail(extras.error());
  artifact->fit_regions = std::move(extras->fit_regions);
  artifact->bin_parameters = std::move(extras->bin_parameters);
  return artifact;
}

}  // namespace qx::viz
