// The simplified-likelihood document's top-level readers and writer.
#include "core/json/document.hpp"
#include "core/json/value_builders.hpp"
#include "translate/simplified/record_readers.hpp"

namespace qx::translate::simplified {

namespace json = core::json;

// Reads and writes the whole simplified-likelihood document. On reading, from_json hands the text
// to the generic JSON reader, which finds its way through the json_describe tables, from the
// workspace down to its nested records. On writing, to_json_value builds one object, filling in
// the smaller sections itself and leaving the metadata, uncertainty model, derivation and
// diagnostics to their own serializers. The field names stand in both the tables and the writer
// and must be kept equal by hand.
const json::Record<SimplifiedLikelihoodMetadata>& json_describe(json::Tag<SimplifiedLikelihoodMetadata>) {
  using M = SimplifiedLikelihoodMetadata;
  static const auto r = json::record<M>("struct SimplifiedLikelihoodMetadata")
                            .field("experiment", &M::experiment)
                            .field("analysis_id", &M::analysis_id)
                            .field("source_format", &M::source_format)
                            .field("reference", &M::reference)
                            .field("description", &M::description, json::defaulted);
  return r;
}

const json::Record<SimplifiedLikelihoodPoi>& json_describe(json::Tag<SimplifiedLikelihoodPoi>) {
  // All three fields are required. The bounds are a pair, which the writer below puts out as a
  // two-element array, first before second.
  static const auto r = json::record<SimplifiedLikelihoodPoi>("struct SimplifiedLikelihoodPoi")
                            .field("name", &SimplifiedLikelihoodPoi::name)
                            .field("init", &SimplifiedLikelihoodPoi::init)
                            .field("bounds", &SimplifiedLikelihoodPoi::bounds);
  return r;
}

const json::Record<SimplifiedLikelihoodBin>& json_describe(json::Tag<SimplifiedLikelihoodBin>) {
  static const auto r = json::record<SimplifiedLikelihoodBin>("struct SimplifiedLikelihoodBin")
                            .field("channel", &SimplifiedLikelihoodBin::channel)
                            .field("name", &SimplifiedLikelihoodBin::name);
  return r;
}

// The optional members may be left off the end of the array form.
const json::Record<SimplifiedLikelihoodWorkspace>& json_describe(json::Tag<SimplifiedLikelihoodWorkspace>) {
  using W = SimplifiedLikelihoodWorkspace;
  // The order of the calls is the order of the array form. Although signal_nominal is defaulted,
  // the required uncertainty_model follows it, so only derivation and diagnostics can be dropped
  // from the end of an array.
  static const auto r = json::record<W>("struct SimplifiedLikelihoodWorkspace")
                            .field("schema_version", &W::schema_version)
                            .field("metadata", &W::metadata)
                            .field("poi", &W::poi)
                            .field("bins", &W::bins)
                            .field("observed", &W::observed)
                            .field("background_nominal", &W::background_nominal)
                            .field("signal_nominal", &W::signal_nominal, json::defaulted)
                            .field("uncertainty_model", &W::uncertainty_model)
                            .field("derivation", &W::derivation, json::defaulted)
                            .field("diagnostics", &W::diagnostics, json::defaulted);
  return r;
}

core::CoreResult<SimplifiedLikelihoodWorkspace> SimplifiedLikelihoodWorkspace::from_json(std::string_view text) {
  return json::from_json_text<SimplifiedLikelihoodWorkspace>(text);
}

// Adds a "metadata" member to the caller's object instead of returning a value. The workspace
// document and the export report both call it, so a change of the keys here alters both outputs.
void SimplifiedLikelihoodMetadata::serialize(json::Value& object) const {
  object["metadata"] = json::Value::object({{"analysis_id", analysis_id},
                                            {"description", json::optional_string_value(description)},
                                            {"experiment", experiment},
                                            {"reference", reference},
                                            {"source_format", source_format}});
}

// The result feeds canonical_document_text, so a change to any key or value written here also
// changes the size and SHA-256 digest in the export report.
json::Value SimplifiedLikelihoodWorkspace::to_json_value() const {
  json::Value out = json::Value::object();
  out["schema_version"] = schema_version;
  metadata.serialize(out);
  out["poi"] = json::Value::object(
      {{"bounds", json::Value::array({json::f64_value(poi.bounds.first), json::f64_value(poi.bounds.second)})},
       {"init", json::f64_value(poi.init)},
       {"name", poi.name}});
  json::Value bin_list = json::Value::array();
  // Bins keep their order, because the entries of observed, background_nominal and signal_nominal
  // belong to them by position.
  for (const auto& b : bins) bin_list.push_back(json::Value::object({{"channel", b.channel}, {"name", b.name}}));
  out["bins"] = std::move(bin_list);
  out["observed"] = json::f64_array(observed);
  out["background_nominal"] = json::f64_array(background_nominal);
  // A missing signal is written as null, which keeps it distinct from a signal given as an empty
  // array.
  out["signal_nominal"] = signal_nominal ? json::f64_array(*signal_nominal) : json::Value(nullptr);
  out["uncertainty_model"] = uncertainty_model.serialize();
  // This serializer is static and receives the optional itself, so an absent derivation needs no
  // test here, unlike the diagnostics on the next line.
  out["derivation"] = SimplifiedLikelihoodDerivation::serialize(derivation);
  out["diagnostics"] = diagnostics ? diagnostics->to_json_value() : json::Value(nullptr);
  return out;
}

}  // namespace qx::translate::simplified
