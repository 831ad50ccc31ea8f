// Lookup of the embedded schemas; see schemas.hpp.
#include "schemas/schemas.hpp"

#include <array>

#include "core/string_table.hpp"
#include "schemas/embedded.hpp"

namespace qx::schemas {

namespace {

// The listed names, as a string table (no addresses to fix up at start).
constexpr core::StringTable kSchemaNames{
    "analysis_spec_v0",
    "baseline_v0",
    "report_distributions_v0",
    "report_pulls_v0",
    "report_corr_v0",
    "report_yields_v0",
    "report_uncertainty_v0",
    "plot_config_v0",
    "validation_report_v1",
    "m15_config_v1",
    "m15_assessment_table_v1",
    "m15_map_v1",
    "m15_mar_v1",
    "m15_profile_diff_report_v1",
    "m15_bundle_manifest_v1",
    "hepdata_import_v1",
    "hepdata_lock_v1",
    "unbinned_spec_v0",
    "beta_binomial_design_v0",
    "beta_binomial_design_analysis_v0",
    "beta_binomial_operating_characteristics_v0",
    "beta_binomial_posterior_predictive_v0",
    "beta_binomial_prior_sensitivity_campaign_v0",
    "beta_binomial_prior_sensitivity_report_v0",
    "beta_binomial_design_report_v0",
    "bayesian_design_report_bundle_v0",
    "bayesian_design_regulatory_appendix_v0",
    "bayesian_prior_conflict_diagnostic_v0",
    "bayesian_historical_control_borrowing_policy_v0",
    "bayesian_historical_control_borrowing_review_v0",
    "bayesian_historical_control_borrowing_operating_characteristics_v0",
    "bayesian_robust_mixture_prior_policy_v0",
    "bayesian_robust_mixture_prior_review_v0",
    "bayesian_robust_mixture_prior_operating_characteristics_v0",
    "normal_normal_design_v0",
    "normal_normal_design_analysis_v0",
    "normal_normal_operating_characteristics_v0",
    "normal_normal_posterior_predictive_v0",
    "normal_normal_prior_sensitivity_campaign_v0",
    "normal_normal_prior_sensitivity_report_v0",
    "normal_normal_design_report_v0",
    "simplified_likelihood_v0",
    "simplified_likelihood_audit_v0",
    "simplified_likelihood_derive_v0",
    "simplified_likelihood_export_report_v0",
    "simplified_likelihood_promotion_evidence_bundle_v0",
    "simplified_likelihood_promotion_evidence_check_v0",
    "simplified_likelihood_promotion_bundle_promotion_report_v0",
    "simplified_likelihood_export_benchmark_snapshot_report_v0",
    "simplified_likelihood_export_public_validation_report_v0",
    "simplified_likelihood_exporter_promotion_evidence_bundle_v0",
    "simplified_likelihood_exporter_promotion_evidence_check_v0",
    "simplified_likelihood_exporter_promotion_bundle_promotion_report_v0",
    "simplified_likelihood_exporter_stable_review_assessment_v0",
    "simplified_likelihood_exporter_stable_source_semantics_boundary_v0",
    "simplified_likelihood_exporter_stable_candidate_blocker_matrix_v0",
    "simplified_likelihood_exporter_stable_candidate_review_packet_v0",
    "simplified_likelihood_exporter_stable_evidence_policy_v0",
    "simplified_likelihood_exporter_stable_evidence_freshness_report_v0",
    "simplified_likelihood_exporter_stable_promotion_decision_v0",
};

}  // namespace

// The span returned points into a function-local static, so it stays valid for the rest of the
// program and the caller owns nothing.
std::span<const std::string_view> schema_names() {
  // The table is turned into string views once, on the first call, because a span needs contiguous
  // views in memory. C++ makes that initialisation thread-safe, and later calls reuse the array.
  // Its length comes from the table, so adding a name there needs no change here.
  static const auto names = [] {
    std::array<std::string_view, kSchemaNames.size()> out;
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = kSchemaNames[i];
    return out;
  }();
  return names;
}

// The lookup has two stages: the name must be in the fixed list, and then an embedded entry must
// carry the same name. The first stage keeps an embedded file that is not listed from being
// served.
std::optional<std::string_view> find_schema(std::string_view name) {
  // Only the listed names are served, whatever else the files directory holds.
  bool listed = false;
  // The loop runs through the whole list, but once `listed` is true the short-circuit skips the
  // remaining comparisons.
  for (const auto n : kSchemaNames) listed = listed || n == name;
  if (!listed) return std::nullopt;
  // The list and the embedded entries are ordered differently, so a position in one says nothing
  // about the other and the entry is searched for by name. The same `i` then selects its text.
  for (std::size_t i = 0; i < embedded_schema_count(); ++i) {
    if (name == embedded_schema_name(i)) return embedded_schema_text(i);
  }
  // A listed name without an embedded entry ends here and gives the same empty result as an
  // unknown name.
  return std::nullopt;
}

}  // namespace qx::schemas
