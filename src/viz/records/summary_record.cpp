// Reader and JSON value of the fit summary.
#include "viz/records/summary_record.hpp"

#include "core/json/value_builders.hpp"
#include "viz/records/record_kit.hpp"
#include "viz/records/writer_kit.hpp"

namespace qx::viz {

// Reads and writes the fit summary, a head with schema version and metadata followed by one entry
// per fit. Reading is a single pass through the two records; writing builds the head first and
// then adds the entries to it.
const json::Record<SummaryEntry>& json_describe(json::Tag<SummaryEntry>) {
  static const auto r = ArtifactRecord<SummaryEntry>("struct SummaryEntry")
                            .field("label", &SummaryEntry::label)
                            .field("mu_hat", &SummaryEntry::mu_hat)
                            .field("sigma", &SummaryEntry::sigma)
                            .field("nll", &SummaryEntry::nll)
                            .field("converged", &SummaryEntry::converged);
  return r.record();
}

const json::Record<SummaryArtifact>& json_describe(json::Tag<SummaryArtifact>) {
  static const auto r = ArtifactRecord<SummaryArtifact>("struct SummaryArtifact")
                            .field("schema_version", &SummaryArtifact::schema_version)
                            .field("meta", &SummaryArtifact::meta)
                            .field("entries", &SummaryArtifact::entries);
  return r.record();
}

core::CoreResult<core::json::Value> SummaryArtifact::to_value() const {
  using core::json::f64_value;
  // A failure to build the head is returned as it is. On success o refers to the object held by
  // head, so the entries added below are returned with it.
  auto head = object_with_meta(schema_version, meta);
  if (!head) return head;
  core::json::Value& o = *head;
  core::json::Value list = core::json::Value::array();
  for (const auto& e : entries) {
    list.push_back(core::json::Value::object({{"label", e.label},
                                              {"mu_hat", f64_value(e.mu_hat)},
                                              {"sigma", f64_value(e.sigma)},
                                              {"nll", f64_value(e.nll)},
                                              {"converged", e.converged}}));
  }
  // Set even when there are no entries, as an empty array, because the record requires the key on
  // reading.
  o["entries"] = std::move(list);
  return head;
}

core::CoreResult<SummaryArtifact> SummaryArtifact::deserialize(std::string_view text) {
  // One pass is enough, as this artifact has no keys beside its declared fields.
  return read_artifact_text<SummaryArtifact>(text);
}

}  // namespace qx::viz
