// The export report; see export_report.hpp.
#include "translate/simplified/export_report.hpp"


#include "core/json/value_builders.hpp"
#include "core/json/writer.hpp"
#include "core/sha256.hpp"

namespace qx::translate::simplified {

namespace {

namespace json = core::json;

using core::invalid;

// Builds the report that accompanies a derived simplified likelihood and turns it into JSON.
// build_simplified_export_report first insists on the diagnostics and provenance it will read,
// then serializes the workspace to measure and hash it, and finally copies the configuration
// sections and descriptive texts into the report. to_json_value later writes that report, with the
// metadata, smoke settings and output summary adding their own members to the shared object. The
// report owns copies of its data, so it does not depend on the inputs staying alive.
json::Value export_report_optional_u64(const std::optional<std::uint64_t>& n) { return n ? json::Value(*n) : nullptr; }

}  // namespace

// Adds an "output" member to the caller's object. The size and digest in it describe the
// likelihood document, not the report that contains them.
void SimplifiedExportSummary::serialize(json::Value& object) const {
  object["output"] = json::Value::object({{"bins_count", bins_count},
                                          {"full_nuisance_count", full_nuisance_count},
                                          {"json_bytes", json_bytes},
                                          {"json_sha256", json_sha256},
                                          {"reduced_nuisance_count", reduced_nuisance_count},
                                          {"reduction_ratio", json::f64_value(reduction_ratio)},
                                          {"schema_version", schema_version},
                                          {"uncertainty_model_kind", uncertainty_model_kind}});
}

// Writes the settings of the smoke test only; its results are found under "diagnostics".
void serialize_fidelity_smoke(const config::SimplifiedLikelihoodDeriveFidelitySmoke& smoke, json::Value& object) {
  object["fidelity_smoke"] = json::Value::object({{"qmu_test_mu", json::f64_value(smoke.qmu_test_mu)},
                                                  {"random_draws", smoke.random_draws},
                                                  {"upper_limit_cl", json::f64_value(smoke.upper_limit_cl)}});
}

json::Value SimplifiedLikelihoodDeriveReport::to_json_value() const {
  json::Value out = json::Value::object();
  out["schema_version"] = schema_version;
  out["status"] = status;
  out["support_class"] = support_class;
  out["source"] =
      json::Value::object({{"fit_result_schema_version", source.fit_result_schema_version},
                           {"poi_name", source.poi_name},
                           {"workspace_format", source.workspace_format},
                           {"workspace_schema_version", json::optional_string_value(source.workspace_schema_version)}});
  metadata.serialize(out);
  // A null for bins records that no bin list was configured, while an empty list would appear as
  // an empty array.
  out["selection"] =
      json::Value::object({{"bins", selection.bins ? json::string_array(*selection.bins) : json::Value(nullptr)},
                           {"channels", json::string_array(selection.channels)}});
  out["reduction"] =
      json::Value::object({{"basis_method", reduction.basis_method},
                           {"constraint_covariance_source", reduction.constraint_covariance_source},
                           {"explained_variance_target", json::f64_value(reduction.explained_variance_target)},
                           {"max_components", export_report_optional_u64(reduction.max_components)},
                           {"output_uncertainty_model", reduction.output_uncertainty_model},
                           {"split_stat_covariance", reduction.split_stat_covariance}});
  out["jacobian"] = json::Value::object({{"absolute_step_floor", json::f64_value(jacobian.absolute_step_floor)},
                                         {"method", jacobian.method},
                                         {"relative_step", json::f64_value(jacobian.relative_step)}});
  serialize_fidelity_smoke(fidelity_smoke, out);
  output.serialize(out);
  out["diagnostics"] = diagnostics.to_json_value();
  out["unsupported_semantics"] = json::string_array(unsupported_semantics);
  out["explicit_boundaries"] = json::string_array(explicit_boundaries);
  return out;
}

// Object keys come out sorted whatever order they were assigned in, so equal workspaces give equal
// text. The reported size and digest hold for exactly these bytes: a newline appended when the
// text is stored would make both differ.
std::string canonical_document_text(const SimplifiedLikelihoodWorkspace& ws) {
  return json::json_to_string_pretty(ws.to_json_value());  // a value keeps every level sorted
}

core::CoreResult<SimplifiedLikelihoodDeriveReport> build_simplified_export_report(
    const config::SimplifiedLikelihoodDeriveConfig& config, const SimplifiedMetadataOptions& metadata,
    const DerivedSimplifiedWorkspace& derived) {
  const SimplifiedLikelihoodWorkspace& ws = derived.workspace;
  constexpr const char* kBefore = " before export report generation";
  // This test must come before the next two, which read through ws.diagnostics.
  if (!ws.diagnostics)
    return invalid(std::string("derived simplified-likelihood workspace must include diagnostics") + kBefore);
  if (!ws.diagnostics->factorization) {
    return invalid(std::string("derived simplified-likelihood workspace must include factorization diagnostics") +
                   kBefore);
  }
  if (!ws.diagnostics->fidelity) {
    return invalid(std::string("derived simplified-likelihood workspace must include fidelity diagnostics") + kBefore);
  }
  // The provenance is dereferenced further down for the schema versions, so its absence has to end
  // the function here.
  if (!ws.derivation) {
    return invalid(std::string("derived simplified-likelihood workspace must include derivation provenance") + kBefore);
  }

  SimplifiedLikelihoodDeriveReport r;
  // The text is produced once and used for both size and digest, so the two cannot describe
  // different bytes. The size counts bytes, not characters.
  const std::string text = canonical_document_text(ws);
  r.output.json_bytes = text.size();
  r.output.json_sha256 = core::sha256_hex(text);
  r.output.schema_version = ws.schema_version;
  r.output.uncertainty_model_kind = std::string(ws.uncertainty_model.kind());
  // A null basis selects the other branch, which relies on the model then holding a covariance, as
  // it dereferences that pointer directly.
  if (const auto* basis = ws.uncertainty_model.basis()) {
    r.output.reduced_nuisance_count = basis->components.size();
  } else {
    // Without a basis the number of rows of the total covariance is counted as the reduced
    // nuisances. For a 5 x 5 matrix that is 5.
    r.output.reduced_nuisance_count = ws.uncertainty_model.covariance()->total_covariance.size();
  }
  r.output.bins_count = ws.bins.size();
  r.output.full_nuisance_count = derived.nuisance_count_full;
  // With 12 reduced and 48 full nuisances the ratio is 0.25. A full count of zero gives 0.0, since
  // dividing by it would yield infinity or NaN, which JSON numbers cannot express. The casts keep
  // the division from being done in integers.
  r.output.reduction_ratio = r.output.full_nuisance_count == 0 ? 0.0
                                                               : static_cast<double>(r.output.reduced_nuisance_count) /
                                                                     static_cast<double>(r.output.full_nuisance_count);
  // Three entries are listed: the last two literals have no comma between them and join into one
  // sentence.
  r.explicit_boundaries = {"source_workspace.format=pyhf only", "partial per-channel bin selection unsupported",
                           "derived_from_workspace preserves reduced nuisance coordinates, not source-level nuisance "
                           "identities"};
  // The fourth boundary applies only when the covariance comes from the model's constraints, so a
  // report based on the fit covariance leaves it out.
  if (config.reduction.constraint_covariance_source == "source_model_constraints") {
    r.explicit_boundaries.push_back(
        "constraint_covariance_source=source_model_constraints currently supports Gaussian-constrained nuisances only");
  }
  r.schema_version = std::string(kExportReportSchemaVersion);
  r.status = "ok";
  r.support_class = "research-grade";
  r.source.workspace_format = config.source_workspace.format;
  r.source.workspace_schema_version = ws.derivation->source_workspace_schema_version;
  // The version recorded during the derivation takes precedence, and the configured one serves
  // only when none was recorded.
  r.source.fit_result_schema_version =
      ws.derivation->fit_result_schema_version.value_or(config.fit_result.schema_version);
  r.source.poi_name = config.source_workspace.poi_name;
  // The members are filled by position and are nearly all strings, so swapping two arguments would
  // still compile. The source format comes from the derived workspace, the other texts from the
  // command-line options.
  r.metadata = SimplifiedLikelihoodMetadata{metadata.experiment, metadata.analysis_id, ws.metadata.source_format,
                                            metadata.reference, metadata.description};
  r.selection = config.selection;
  r.reduction = config.reduction;
  r.jacobian = config.jacobian;
  r.fidelity_smoke = config.fidelity_smoke;
  // Dereferencing is possible because of the check at the top, and both inner parts are known to
  // be present as well.
  r.diagnostics = *ws.diagnostics;
  r.unsupported_semantics = config.unsupported_semantics;
  return r;
}

}  // namespace qx::translate::simplified
