// The facts the `audit` command reports about a workspace file, gathered
// without building a model: for a simplified-likelihood document its
// identity, channels and bins, signal, uncertainty model and nuisance count,
// yield totals and diagnostics; for a pyhf-style document (or any JSON the
// format detector cannot place) the pyhf summary. HS3 documents are refused.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/error.hpp"
#include "translate/pyhf/audit.hpp"
#include "translate/simplified/records.hpp"

namespace qx::translate::simplified {

inline constexpr std::string_view kSimplifiedAuditSchemaVersion = "tarvelin_simplified_likelihood_audit_v0";

// Fields in the order the `audit` command writes them.
struct SimplifiedLikelihoodAudit {
  std::string schema_version;        // kSimplifiedAuditSchemaVersion
  std::string input_schema_version;  // the document's schema_version
  std::string experiment;
  std::string analysis_id;
  std::string source_format;
  std::string poi_name;
  std::vector<std::string> channel_names;  // distinct, in order of first appearance
  std::uint64_t channel_count = 0;
  std::uint64_t total_bins = 0;
  bool has_signal = false;
  std::string uncertainty_model_kind;  // "basis" or "covariance"
  // Basis components, or for a covariance model the components of its full
  // factorisation.
  std::uint64_t reduced_nuisance_count = 0;
  std::uint64_t parameter_count_estimate = 0;  // reduced nuisances + the POI
  double total_observed_yield = 0.0;
  double total_background_yield = 0.0;
  std::optional<double> total_signal_yield;
  bool input_has_factorization_diagnostics = false;
  bool input_has_fidelity_diagnostics = false;
  // What the audit reports: the document's own factorisation block for a
  // basis model, a fresh factorisation for a covariance model; the
  // document's fidelity block.
  SimplifiedDiagnostics diagnostics;
};

struct WorkspaceAudit {
  std::variant<pyhf::PyhfWorkspaceAudit, std::unique_ptr<SimplifiedLikelihoodAudit>> value;

  const pyhf::PyhfWorkspaceAudit* pyhf() const noexcept { return std::get_if<pyhf::PyhfWorkspaceAudit>(&value); }
  const SimplifiedLikelihoodAudit* simplified() const noexcept {
    const auto* p = std::get_if<std::unique_ptr<SimplifiedLikelihoodAudit>>(&value);
    return p ? p->get() : nullptr;
  }
};

// Fails with CoreError::Json when the text does not read as its detected
// format, CoreError::NotImplemented for HS3 ("... HS3 is not supported"), and
// the validation's or factorisation's error unchanged.
core::CoreResult<WorkspaceAudit> audit_workspace_json(std::string_view text);

// Validates the document (read, not yet validated) and gathers its facts.
core::CoreResult<SimplifiedLikelihoodAudit> audit_simplified_workspace(const SimplifiedLikelihoodWorkspace& ws);

}  // namespace qx::translate::simplified
