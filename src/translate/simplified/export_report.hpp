// The export report of `simplify workspace`
// ("tarvelin_simplified_likelihood_export_report_v0"): how a simplified
// likelihood was derived (the configuration's source, selection, reduction,
// Jacobian and smoke-test settings), its metadata and diagnostics, a summary
// of the result, the size and SHA-256 digest of the derived document's text
// as the command writes it, the configuration's unsupported semantics and
// the fixed limits of the method.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/simplified_derive.hpp"
#include "core/error.hpp"
#include "core/json/value.hpp"
#include "translate/simplified/derive.hpp"
#include "translate/simplified/records.hpp"

namespace qx::translate::simplified {

inline constexpr std::string_view kExportReportSchemaVersion = "tarvelin_simplified_likelihood_export_report_v0";

struct SimplifiedExportSource {
  std::string workspace_format;
  std::optional<std::string> workspace_schema_version;
  std::string fit_result_schema_version;
  std::string poi_name;
};

struct SimplifiedExportSummary {
  std::string schema_version;
  std::string uncertainty_model_kind;
  std::uint64_t bins_count = 0;
  std::uint64_t full_nuisance_count = 0;
  std::uint64_t reduced_nuisance_count = 0;
  double reduction_ratio = 0.0;
  std::uint64_t json_bytes = 0;  // of the document's written text
  std::string json_sha256;       // 64 lower-case hexadecimal digits

  // Puts the summary object under the key "output" of `object`.
  void serialize(core::json::Value& object) const;
};

struct SimplifiedLikelihoodDeriveReport {
  std::string schema_version;
  std::string status;         // "ok"
  std::string support_class;  // "research-grade"
  SimplifiedExportSource source;
  SimplifiedLikelihoodMetadata metadata;
  config::SimplifiedLikelihoodDeriveSelection selection;
  config::SimplifiedLikelihoodDeriveReduction reduction;
  config::SimplifiedLikelihoodDeriveJacobian jacobian;
  config::SimplifiedLikelihoodDeriveFidelitySmoke fidelity_smoke;
  SimplifiedExportSummary output;
  SimplifiedDiagnostics diagnostics;
  std::vector<std::string> unsupported_semantics;
  std::vector<std::string> explicit_boundaries;

  // All thirteen keys, sorted at every level; nulls for absent values and
  // non-finite numbers. Never fails.
  core::json::Value to_json_value() const;
};

// Puts the smoke-test settings under the key "fidelity_smoke" of `object`.
void serialize_fidelity_smoke(const config::SimplifiedLikelihoodDeriveFidelitySmoke& smoke, core::json::Value& object);

// The canonical text of a document: its JSON value printed with two-space
// indentation and no trailing line feed, as write_json_output writes it.
std::string canonical_document_text(const SimplifiedLikelihoodWorkspace& ws);

// Fails with CoreError::Validation when the derived document lacks its
// diagnostics, factorisation or fidelity block, or its derivation record.
core::CoreResult<SimplifiedLikelihoodDeriveReport> build_simplified_export_report(
    const config::SimplifiedLikelihoodDeriveConfig& config, const SimplifiedMetadataOptions& metadata,
    const DerivedSimplifiedWorkspace& derived);

}  // namespace qx::translate::simplified
