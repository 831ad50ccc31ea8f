// The derivation provenance record's reader and writer.
#include "core/json/value_builders.hpp"
#include "translate/simplified/record_readers.hpp"

namespace qx::translate::simplified {

namespace json = core::json;

// Reads and writes the provenance block of a derived document. The descriptor pairs each JSON key
// with a struct member for the reader, while serialize builds the JSON object by hand. The two
// name the same ten keys, so a new member has to be added to both or it is lost in one direction.
const json::Record<SimplifiedLikelihoodDerivation>& json_describe(json::Tag<SimplifiedLikelihoodDerivation>) {
  using D = SimplifiedLikelihoodDerivation;
  // Built once on the first call and kept for the life of the program, which is what allows a
  // reference to it to be returned.
  static const auto r =
      json::record<D>("struct SimplifiedLikelihoodDerivation")
          .field("source_workspace_format", &D::source_workspace_format)
          .field("source_workspace_schema_version", &D::source_workspace_schema_version, json::defaulted)
          .field("fit_result_schema_version", &D::fit_result_schema_version, json::defaulted)
          .field("selected_channels", &D::selected_channels)
          .field("selected_bins", &D::selected_bins, json::defaulted)
          .field("basis_method", &D::basis_method)
          .field("explained_variance_target", &D::explained_variance_target)
          .field("constraint_covariance_source", &D::constraint_covariance_source)
          .field("jacobian_method", &D::jacobian_method)
          .field("split_stat_covariance", &D::split_stat_covariance, json::defaulted);
  return r;
}

json::Value SimplifiedLikelihoodDerivation::serialize(const std::optional<SimplifiedLikelihoodDerivation>& record) {
  // An absent record becomes JSON null, not an empty object.
  if (!record) return nullptr;
  const SimplifiedLikelihoodDerivation& d = *record;
  json::Value out = json::Value::object();
  // Keys are assigned in ascending byte order; keep a new key in its sorted place.
  out["basis_method"] = d.basis_method;
  out["constraint_covariance_source"] = d.constraint_covariance_source;
  out["explained_variance_target"] = json::f64_value(d.explained_variance_target);
  out["fit_result_schema_version"] = json::optional_string_value(d.fit_result_schema_version);
  out["jacobian_method"] = d.jacobian_method;
  // Absent and empty stay distinct: no bin list is written as null, an empty one as an empty
  // array.
  out["selected_bins"] = d.selected_bins ? json::string_array(*d.selected_bins) : json::Value(nullptr);
  out["selected_channels"] = json::string_array(d.selected_channels);
  out["source_workspace_format"] = d.source_workspace_format;
  out["source_workspace_schema_version"] = json::optional_string_value(d.source_workspace_schema_version);
  out["split_stat_covariance"] = d.split_stat_covariance;
  return out;
}

}  // namespace qx::translate::simplified
