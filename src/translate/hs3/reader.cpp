// The records read from the document text: the document itself, metadata,
// analyses, likelihoods, data, domains and parameter points, and the
// whole-document entry point.
//
// Every record refuses a key it does not declare. The keys are those of the
// HS3 standard that the binned model reads; in this one place, the
// standard's keys it does not read, passed over unread:
//   - the root's "functions", held only for their names (a parameter that
//     names one is refused: the binned model evaluates no function);
//   - metadata's "authors", "publications" and "description";
//   - an analysis's "prior" (no prior enters a likelihood fit);
//   - the events and values of unbinned and point data ("entries",
//     "weights", "entries_uncertainties", "value").
// The program's own extension of the standard is the distribution kind
// "tarvelin_unbinned_dist" (distribution_reader.cpp).
#include "translate/hs3/reader.hpp"

namespace qx::translate::hs3 {

namespace json = core::json;

const json::Record<Hs3Workspace>& json_describe(json::Tag<Hs3Workspace>) {
  static const auto r = json::record<Hs3Workspace>("struct Hs3Workspace")
                            .field("distributions", &Hs3Workspace::distributions)
                            .field("data", &Hs3Workspace::data)
                            .field("domains", &Hs3Workspace::domains)
                            .field("parameter_points", &Hs3Workspace::parameter_points)
                            .field("analyses", &Hs3Workspace::analyses)
                            .field("likelihoods", &Hs3Workspace::likelihoods)
                            .field("metadata", &Hs3Workspace::metadata)
                            .field("misc", &Hs3Workspace::misc, json::defaulted)
                            .field("functions", &Hs3Workspace::functions, json::defaulted);
  return r;
}

const json::Record<Hs3Metadata>& json_describe(json::Tag<Hs3Metadata>) {
  static const auto r = json::record<Hs3Metadata>("struct Hs3Metadata")
                            .field("hs3_version", &Hs3Metadata::hs3_version)
                            .field("packages", &Hs3Metadata::packages, json::defaulted)
                            .ignored("authors", "credits only")
                            .ignored("publications", "credits only")
                            .ignored("description", "prose only");
  return r;
}

const json::Record<Hs3Package>& json_describe(json::Tag<Hs3Package>) {
  static const auto r = json::record<Hs3Package>("struct Hs3Package")
                            .field("name", &Hs3Package::name)
                            .field("version", &Hs3Package::version);
  return r;
}

const json::Record<Hs3Analysis>& json_describe(json::Tag<Hs3Analysis>) {
  static const auto r = json::record<Hs3Analysis>("struct Hs3Analysis")
                            .field("name", &Hs3Analysis::name)
                            .field("likelihood", &Hs3Analysis::likelihood)
                            .field("parameters_of_interest", &Hs3Analysis::parameters_of_interest)
                            .field("domains", &Hs3Analysis::domains)
                            .field("init", &Hs3Analysis::init, json::defaulted)
                            .ignored("prior", "no prior enters a likelihood fit");
  return r;
}

const json::Record<Hs3Likelihood>& json_describe(json::Tag<Hs3Likelihood>) {
  static const auto r = json::record<Hs3Likelihood>("struct Hs3Likelihood")
                            .field("name", &Hs3Likelihood::name)
                            .field("distributions", &Hs3Likelihood::distributions)
                            .field("data", &Hs3Likelihood::data)
                            .field("aux_distributions", &Hs3Likelihood::aux_distributions, json::defaulted);
  return r;
}

// The keys of the standard's unbinned and point data, which no binned
// channel takes (the resolution refuses them as a channel's data).
constexpr std::string_view kOtherData = "unbinned and point data, which no binned channel reads";

const json::Record<Hs3Data>& json_describe(json::Tag<Hs3Data>) {
  static const auto r = json::record<Hs3Data>("struct Hs3Data")
                            .field("name", &Hs3Data::name)
                            .field("type", &Hs3Data::type)
                            .field("axes", &Hs3Data::axes, json::defaulted)
                            .field("contents", &Hs3Data::contents, json::defaulted)
                            .field("uncertainty", &Hs3Data::uncertainty, json::defaulted)
                            .ignored("entries", kOtherData)
                            .ignored("weights", kOtherData)
                            .ignored("entries_uncertainties", kOtherData)
                            .ignored("value", kOtherData);
  return r;
}

const json::Record<Hs3Domain>& json_describe(json::Tag<Hs3Domain>) {
  static const auto r = json::record<Hs3Domain>("struct Hs3Domain")
                            .field("name", &Hs3Domain::name)
                            .field("type", &Hs3Domain::type)
                            .field("axes", &Hs3Domain::axes);
  return r;
}

const json::Record<Hs3DomainAxis>& json_describe(json::Tag<Hs3DomainAxis>) {
  static const auto r = json::record<Hs3DomainAxis>("struct Hs3DomainAxis")
                            .field("name", &Hs3DomainAxis::name)
                            .field("min", &Hs3DomainAxis::min)
                            .field("max", &Hs3DomainAxis::max, json::default_to(10.0));
  return r;
}

const json::Record<Hs3ParameterPointSet>& json_describe(json::Tag<Hs3ParameterPointSet>) {
  static const auto r = json::record<Hs3ParameterPointSet>("struct Hs3ParameterPointSet")
                            .field("name", &Hs3ParameterPointSet::name)
                            .field("parameters", &Hs3ParameterPointSet::parameters);
  return r;
}

namespace {

// A parameter value as an object also takes the optional "const" flag; the
// array form keeps its two elements (name, value).
const json::Record<Hs3ParameterValue>& parameter_value_object() {
  static const auto r = json::record<Hs3ParameterValue>("struct Hs3ParameterValue")
                            .field("name", &Hs3ParameterValue::name)
                            .field("value", &Hs3ParameterValue::value)
                            .field("const", &Hs3ParameterValue::is_const, json::defaulted);
  return r;
}

const json::Record<Hs3ParameterValue>& parameter_value_array() {
  static const auto r = json::record<Hs3ParameterValue>("struct Hs3ParameterValue")
                            .field("name", &Hs3ParameterValue::name)
                            .field("value", &Hs3ParameterValue::value);
  return r;
}

}  // namespace

bool Hs3ParameterValueReader::read(json::Reader& r, Hs3ParameterValue& out) const {
  json::Token kind;
  if (!r.peek(kind)) return false;
  return kind == json::Token::Object ? parameter_value_object().read(r, out) : parameter_value_array().read(r, out);
}

const Hs3ParameterValueReader& json_describe(json::Tag<Hs3ParameterValue>) {
  static const Hs3ParameterValueReader reader;
  return reader;
}

std::expected<Hs3Workspace, core::JsonError> read_hs3_document(std::string_view text) {
  json::Reader reader(text);
  Hs3Workspace out;
  if (!json::read_value(reader, out) || !reader.end_document()) return std::unexpected(reader.error());
  return out;
}

}  // namespace qx::translate::hs3
