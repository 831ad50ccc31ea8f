// Columns, reader and JSON value of the ranking artifact.
#include "viz/records/ranking_record.hpp"

#include "core/json/value_builders.hpp"
#include "inference/ranking.hpp"
#include "viz/records/record_kit.hpp"

namespace qx::viz {

// Turns ranking entries into parallel columns and carries those columns to and from JSON. Reading
// goes over the text twice: the first pass fills the five columns, the second picks up the fit
// regions and bin parameters that the first one passes over. Both must succeed for deserialize to
// return an artifact.
RankingArtifact RankingArtifact::from_entries(std::vector<inference::RankingEntry> entries) {
  RankingArtifact a;
  a.names.reserve(entries.size());
  a.delta_mu_up.reserve(entries.size());
  a.delta_mu_down.reserve(entries.size());
  a.pull.reserve(entries.size());
  a.constraint.reserve(entries.size());
  // One push to each list per entry keeps the columns the same length and in step: entries a with
  // pull 0.5 and b with pull -1.0 give names {a, b} and pull {0.5, -1.0}. The loop variable is not
  // const because the name is moved out; the vector was taken by value, so only this copy is
  // emptied.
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
                            .field("constraint", &RankingArtifact::constraint)
                            .extra("fit_regions")
                            .extra("bin_parameters");
  return r.record();
}

// The keys written beside the columns (named, not file-local: every
// artifact record has a describe function of the same name).
struct RankingExtras {
  std::optional<FitRegions> fit_regions;
  std::optional<BinParameters> bin_parameters;
};

const json::Record<RankingExtras>& json_describe(json::Tag<RankingExtras>) {
  // Both members are optional, so a document without these keys still reads. The columns are left
  // to the artifact's own record.
  static const auto r =
      ArtifactRecord<RankingExtras>("struct RankingArtifact")
          .custom("fit_regions", json::Presence::Optional,
                  [](json::Reader& r, RankingExtras& o) { return read_fit_regions(r, o.fit_regions); })
          .field("bin_parameters", &RankingExtras::bin_parameters)
          .extras_only();
  return r.record();
}

core::json::Value RankingArtifact::to_value() const {
  using core::json::f64_array;
  core::json::Value o = core::json::Value::object();
  o["names"] = core::json::string_array(names);
  o["delta_mu_up"] = f64_array(delta_mu_up);
  o["delta_mu_down"] = f64_array(delta_mu_down);
  o["pull"] = f64_array(pull);
  o["constraint"] = f64_array(constraint);
  // An unset member writes no key at all, which reads back as unset. The columns above are written
  // even when empty, since the record requires their keys.
  if (fit_regions) o["fit_regions"] = fit_regions_value(*fit_regions);
  if (bin_parameters) o["bin_parameters"] = bin_parameters_value(*bin_parameters);
  return o;
}

core::CoreResult<RankingArtifact> RankingArtifact::deserialize(std::string_view text) {
  auto artifact = read_artifact_text<RankingArtifact>(text);
  if (!artifact) return artifact;
  // Text in the positional form gives empty extras here, not an error. In the object form a
  // malformed extra does fail the read, although the columns were already accepted.
  auto extras = read_object_extras<RankingExtras>(text);
  if (!extras) return core::fail(extras.error());
  artifact->fit_regions = std::move(extras->fit_regions);
  artifact->bin_parameters = std::move(extras->bin_parameters);
  return artifact;
}

}  // namespace qx::viz
