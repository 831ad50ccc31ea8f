// Reader and JSON value of the uncertainty breakdown.
#include "viz/records/uncertainty_record.hpp"

#include "core/json/value_builders.hpp"
#include "viz/records/record_kit.hpp"
#include "viz/records/writer_kit.hpp"

namespace qx::viz {

// The static is built once, on the first call, and the returned reference stays valid after that.
// Elements of both groups and components are read through this description, and group_list writes
// the same three keys by hand, so a renamed key has to change in both places.
const json::Record<UncertaintyGroup>& json_describe(json::Tag<UncertaintyGroup>) {
  static const auto r = ArtifactRecord<UncertaintyGroup>("struct UncertaintyGroup")
                            .field("name", &UncertaintyGroup::name)
                            .field("impact", &UncertaintyGroup::impact)
                            .field("n_parameters", &UncertaintyGroup::n_parameters);
  return r.record();
}

// components and poi_held are listed here by key alone, with no member bound to them;
// UncertaintyExtras receives their values. A further side key needs an entry here, a field there
// and a line in to_value and deserialize.
const json::Record<UncertaintyBreakdownArtifact>& json_describe(json::Tag<UncertaintyBreakdownArtifact>) {
  using A = UncertaintyBreakdownArtifact;
  static const auto r = ArtifactRecord<A>("struct UncertaintyBreakdownArtifact")
                            .field("schema_version", &A::schema_version)
                            .field("meta", &A::meta)
                            .field("grouping_policy", &A::grouping_policy)
                            .field("groups", &A::groups)
                            .field("total", &A::total)
                            .extra("components")
                            .extra("poi_held");
  return r.record();
}

// The keys written beside the declared fields (named, not file-local: every
// artifact record has a describe function of the same name).
struct UncertaintyExtras {
  std::optional<std::vector<UncertaintyGroup>> components;
  std::optional<HeldPoi> poi_held;
};

const json::Record<UncertaintyExtras>& json_describe(json::Tag<UncertaintyExtras>) {
  static const auto r = ArtifactRecord<UncertaintyExtras>("struct UncertaintyBreakdownArtifact")
                            .field("components", &UncertaintyExtras::components)
                            .field("poi_held", &UncertaintyExtras::poi_held)
                            .extras_only();
  return r.record();
}

namespace {

// Keeps the order of the rows. An empty vector gives an empty array, not a missing key.
core::json::Value group_list(const std::vector<UncertaintyGroup>& groups) {
  core::json::Value list = core::json::Value::array();
  for (const auto& g : groups) {
    list.push_back(core::json::Value::object(
        {{"name", g.name}, {"impact", core::json::f64_value(g.impact)}, {"n_parameters", g.n_parameters}}));
  }
  return list;
}

}  // namespace

// Fails only when object_with_meta does, and then returns that result as it is.
core::CoreResult<core::json::Value> UncertaintyBreakdownArtifact::to_value() const {
  auto head = object_with_meta(schema_version, meta);
  if (!head) return head;
  // A reference into head, so every key set through it ends up in the returned result.
  core::json::Value& o = *head;
  o["grouping_policy"] = grouping_policy;
  o["groups"] = group_list(groups);
  o["total"] = core::json::f64_value(total);
  // Tests for presence, not for rows: an engaged but empty list still writes its key.
  if (components) o["components"] = group_list(*components);
  if (poi_held) o["poi_held"] = held_poi_value(*poi_held);
  return head;
}

// Reads the same text twice, first for the declared fields and then for the side keys, and joins
// the two results. An error in either pass fails the whole read, so no half-filled artifact comes
// back.
core::CoreResult<UncertaintyBreakdownArtifact> UncertaintyBreakdownArtifact::deserialize(std::string_view text) {
  auto artifact = read_artifact_text<UncertaintyBreakdownArtifact>(text);
  if (!artifact) return artifact;
  auto extras = read_object_extras<UncertaintyExtras>(text);
  if (!extras) return core::fail(extras.error());
  artifact->components = std::move(extras->components);
  artifact->poi_held = std::move(extras->poi_held);
  return artifact;
}

}  // namespace qx::viz
