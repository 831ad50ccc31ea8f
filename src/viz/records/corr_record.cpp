// Reader and JSON value of the correlation artifact.
#include "viz/records/corr_record.hpp"

#include "core/json/deterministic.hpp"
#include "core/json/value_builders.hpp"
#include "core/json/writer.hpp"
#include "core/number_text.hpp"
#include "viz/records/record_kit.hpp"
#include "viz/records/writer_kit.hpp"

namespace qx::viz {

// Five keys are bound to members. The four extra names are only announced here and bound to
// nothing; their values come from the second pass through CorrExtras, so a new key of this kind
// must be added to both tables.
const json::Record<CorrArtifact>& json_describe(json::Tag<CorrArtifact>) {
  static const auto r = ArtifactRecord<CorrArtifact>("struct CorrArtifact")
                            .field("schema_version", &CorrArtifact::schema_version)
                            .field("meta", &CorrArtifact::meta)
                            .field("parameter_names", &CorrArtifact::parameter_names)
                            .field("corr", &CorrArtifact::corr)
                            .field("covariance", &CorrArtifact::covariance)
                            .extra("poi_name")
                            .extra("total_parameters")
                            .extra("bin_parameters")
                            .extra("fit_regions");
  return r.record();
}

// The keys written beside the declared fields (named, not file-local: every
// artifact record has a describe function of the same name).
struct CorrExtras {
  std::optional<std::string> poi_name;
  std::optional<std::uint64_t> total_parameters;
  std::optional<BinParameters> bin_parameters;
  std::optional<FitRegions> fit_regions;
};

// Table for the second pass over the same text; it carries the artifact's own type label.
// fit_regions needs a custom reader because null is a value there: null gives a FitRegions without
// a list, meaning every channel, while a missing key leaves the optional empty.
const json::Record<CorrExtras>& json_describe(json::Tag<CorrExtras>) {
  static const auto r = ArtifactRecord<CorrExtras>("struct CorrArtifact")
                            .field("poi_name", &CorrExtras::poi_name)
                            .field("total_parameters", &CorrExtras::total_parameters)
                            .field("bin_parameters", &CorrExtras::bin_parameters)
                            .custom("fit_regions", json::Presence::Optional,
                                    [](json::Reader& r, CorrExtras& o) { return read_fit_regions(r, o.fit_regions); })
                            .extras_only();
  return r.record();
}

// Builds the generic value on top of the object that already holds the schema version and meta
// block; a meta failure is returned unchanged. The name o refers into head, so each key set
// through it ends up in the returned result. Optional members without a value leave their key out
// instead of writing null.
core::CoreResult<core::json::Value> CorrArtifact::to_value() const {
  auto head = object_with_meta(schema_version, meta);
  if (!head) return head;
  core::json::Value& o = *head;
  o["parameter_names"] = core::json::string_array(parameter_names);
  o["corr"] = core::json::f64_matrix(corr);
  if (covariance) o["covariance"] = core::json::f64_matrix(*covariance);
  if (poi_name) o["poi_name"] = *poi_name;
  if (total_parameters) o["total_parameters"] = *total_parameters;
  if (bin_parameters) o["bin_parameters"] = bin_parameters_value(*bin_parameters);
  if (fit_regions) o["fit_regions"] = fit_regions_value(*fit_regions);
  return head;
}

// Writes the keys of to_value without building a value for the matrices. Both functions list the
// keys by hand, so a key added to one has to be added to the other, and here also at its sorted
// place.
core::CoreResult<std::string> CorrArtifact::to_json_text(bool deterministic) const {
  auto meta_value = meta_to_value(meta);
  if (!meta_value) return core::fail(meta_value.error());
  // Has to run before the meta block is written below, since the writer takes the value as it then
  // stands.
  if (deterministic) core::json::make_json_deterministic(*meta_value);
  const auto write_matrix = [](const std::vector<std::vector<double>>& rows, core::json::PrettyWriter& w) {
    w.begin_array();
    for (const auto& row : rows) core::json::write_f64_array_pretty(row, w);
    w.end_array();
  };
  // Size estimate for the output buffer. Each row counts its numbers plus one for its brackets: a
  // 2 by 2 corr without covariance gives 2 * (2 + 1) = 6, and the same with a covariance gives 12.
  std::size_t numbers = 0;
  for (const auto& row : corr) numbers += row.size() + 1;
  if (covariance) {
    for (const auto& row : *covariance) numbers += row.size() + 1;
  }
  // With 6 counted above, this is 1024 + 7 * (8 + kJsonF64MaxChars); the 8 leaves room for
  // indentation and separators around each number.
  std::size_t bytes = 1024 + (numbers + 1) * (8 + core::kJsonF64MaxChars);
  for (const auto& name : parameter_names) bytes += 8 + 6 * name.size();

  // Members in ascending byte order, as the value is written.
  core::json::PrettyWriter w;
  w.reserve(bytes);
  w.begin_object();
  // Nothing sorts the keys here, so the order of these statements is the order in the text: corr
  // comes before covariance because r sorts before v, and parameter_names before poi_name.
  if (bin_parameters) w.key("bin_parameters").value_json(bin_parameters_value(*bin_parameters));
  w.key("corr");
  write_matrix(corr, w);
  if (covariance) {
    w.key("covariance");
    write_matrix(*covariance, w);
  }
  if (fit_regions) w.key("fit_regions").value_json(fit_regions_value(*fit_regions));
  w.key("meta").value_json(*meta_value);
  w.key("parameter_names").value_strings(parameter_names);
  if (poi_name) w.key("poi_name").value_string(*poi_name);
  w.key("schema_version").value_string(schema_version);
  if (total_parameters) w.key("total_parameters").value_u64(*total_parameters);
  w.end_object();
  return w.take();
}

// Reads the text twice: first the declared fields, then the keys beside them. An error in either
// pass fails the whole read, so a malformed poi_name is reported and not dropped.
core::CoreResult<CorrArtifact> CorrArtifact::deserialize(std::string_view text) {
  auto artifact = read_artifact_text<CorrArtifact>(text);
  if (!artifact) return artifact;
  auto extras = read_object_extras<CorrExtras>(text);
  if (!extras) return core::fail(extras.error());
  artifact->poi_name = std::move(extras->poi_name);
  artifact->total_parameters = extras->total_parameters;
  artifact->bin_parameters = std::move(extras->bin_parameters);
  artifact->fit_regions = std::move(extras->fit_regions);
  return artifact;
}

}  // namespace qx::viz
