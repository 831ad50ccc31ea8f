// The workspace audit; see audit.hpp.
#include "translate/simplified/audit.hpp"

#include <unordered_set>

#include "core/json/value_reader.hpp"
#include "translate/detect/detect.hpp"
#include "translate/simplified/factorize.hpp"
#include "translate/simplified/validate.hpp"

namespace qx::translate::simplified {

namespace {

// Left to right from negative zero, so that an empty list sums to -0.
double sum_in_order(const std::vector<double>& values) {
  // The running sum starts from the additive identity for doubles: adding -0.0 leaves every value
  // unchanged, whereas a start at +0.0 would turn a list holding just -0.0 into +0.0. The order of
  // addition is fixed because rounding depends on it.
  double sum = -0.0;
  for (const double v : values) sum += v;
  return sum;
}

}  // namespace

core::CoreResult<SimplifiedLikelihoodAudit> audit_simplified_workspace(const SimplifiedLikelihoodWorkspace& ws) {
  // Validation comes first because the document may arrive unchecked; its error is passed on as it
  // is.
  if (auto ok = validate_simplified_workspace(ws); !ok) return core::fail(ok.error());
  SimplifiedLikelihoodAudit a;
  std::unordered_set<std::string> seen;
  for (const auto& bin : ws.bins) {
    // insert reports whether the name was new, so bins of SR, CR, SR give the list SR, CR and a
    // channel count of 2.
    if (seen.insert(bin.channel).second) a.channel_names.push_back(bin.channel);
  }
  a.channel_count = a.channel_names.size();
  a.total_bins = ws.bins.size();
  a.uncertainty_model_kind = std::string(ws.uncertainty_model.kind());
  if (const auto* basis = ws.uncertainty_model.basis()) {
    a.reduced_nuisance_count = basis->components.size();
    if (ws.diagnostics) a.diagnostics.factorization = ws.diagnostics->factorization;
  } else {
    // A covariance model has no components to count, so it is factorised here and a failure there
    // fails the audit. A factorisation block in the document is not reported in this branch,
    // though the input flag below still records its presence.
    auto f = factorize_workspace_covariance(ws);
    if (!f) return core::fail(f.error());
    a.reduced_nuisance_count = f->components.size();
    a.diagnostics.factorization = std::move(f->diagnostics);
  }
  if (ws.diagnostics) a.diagnostics.fidelity = ws.diagnostics->fidelity;
  a.schema_version = std::string(kSimplifiedAuditSchemaVersion);
  a.input_schema_version = ws.schema_version;
  a.experiment = ws.metadata.experiment;
  a.analysis_id = ws.metadata.analysis_id;
  a.source_format = ws.metadata.source_format;
  a.poi_name = ws.poi.name;
  a.total_observed_yield = sum_in_order(ws.observed);
  a.total_background_yield = sum_in_order(ws.background_nominal);
  a.has_signal = ws.signal_nominal.has_value();
  // Without a signal the total stays empty, which keeps "no signal" apart from a signal that sums
  // to zero.
  if (ws.signal_nominal) a.total_signal_yield = sum_in_order(*ws.signal_nominal);
  a.parameter_count_estimate = a.reduced_nuisance_count + 1;
  a.input_has_factorization_diagnostics = ws.diagnostics && ws.diagnostics->factorization;
  a.input_has_fidelity_diagnostics = ws.diagnostics && ws.diagnostics->fidelity;
  return a;
}

core::CoreResult<WorkspaceAudit> audit_workspace_json(std::string_view text) {
  switch (detect_workspace_format(text)) {
    case WorkspaceFormat::Hs3:
      return core::fail(core::CoreError::not_implemented(
          "workspace audit supports pyhf or simplified-likelihood JSON; HS3 is not supported"));
    case WorkspaceFormat::SimplifiedLikelihood: {
      auto doc = SimplifiedLikelihoodWorkspace::from_json(text);
      if (!doc) return core::fail(doc.error());
      auto audit = audit_simplified_workspace(*doc);
      if (!audit) return core::fail(audit.error());
      return WorkspaceAudit{std::make_unique<SimplifiedLikelihoodAudit>(std::move(*audit))};
    }
    // Both formats leave the switch and share the generic path below, where text that is not JSON
    // fails in parse_value.
    case WorkspaceFormat::Pyhf:
    case WorkspaceFormat::Unknown:
      break;
  }
  auto value = core::json::parse_value(text);
  if (!value) return core::fail(value.error());
  return WorkspaceAudit{pyhf::audit_pyhf_workspace_value(*value)};
}

}  // namespace qx::translate::simplified
