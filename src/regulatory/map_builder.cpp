// The model-analysis-plan builder; see builders.hpp.
#include "core/sha256.hpp"
#include "regulatory/builders.hpp"
#include "regulatory/checks.hpp"
#include "regulatory/evidence.hpp"
#include "regulatory/record_builders.hpp"

namespace qx::regulatory {

// Builds the analysis plan from a configuration and the assessment table made from it. It first
// proves that the two belong together, then turns the review plan into governance and sign-off,
// and fills in the plan only when every check has passed. Any failure returns at once, so no
// partly filled plan gets out.
M15Result<MapArtifact> build_m15_map(const fs::path& config_path, const fs::path& table_path, bool deterministic_flag) {
  auto config = load_m15_config(config_path);
  if (!config) return std::unexpected(config.error());
  const M15Config& cfg = config->document;

  auto table = load_assessment_table(table_path, VersionMessage::WithExpected);
  if (!table) return std::unexpected(table.error());
  const AssessmentTableArtifact& at = table->document;

  // The table must stem from these very bytes and cover the same questions.
  const std::string digest = core::sha256_hex(config->bytes);
  // The digest covers the raw bytes, so even reindenting the configuration calls for a new table.
  if (at.source_config_sha256 != digest) {
    return m15_fail("assessment-table source_config_sha256 does not match config: " + at.source_config_sha256 +
                    " != " + digest);
  }
  if (collect_assessment_qoi_id_set(at.entries) != collect_qoi_id_set(cfg.questions_of_interest)) {
    return m15_fail("assessment-table QOI set does not match config questions_of_interest");
  }

  auto validation_ref = resolve_validation_report_ref(next_validation_report_ref(at.entries), cfg.supporting_artifacts);

  auto signoff = check_review_plan(cfg.authors, cfg.review_plan);
  if (!signoff) return std::unexpected(signoff.error());
  // Reviewers and approvers are taken from the sign-off itself, so their membership checks below
  // cannot fail. The authors come from the configuration, and there the exact comparison can.
  MapGovernance governance{collect_first_string_field(cfg.authors), {signoff->qa_reviewer}, {signoff->approver}};
  if (auto ok = check_governance_signoff(governance, *signoff); !ok) return std::unexpected(ok.error());

  // Either source can switch the clock off, and neither can switch it back on.
  const bool deterministic = deterministic_flag || cfg.deterministic;
  auto status = map_document_status(signoff->status);
  if (!status) return std::unexpected(status.error());

  MapArtifact plan;
  plan.schema_version = std::string(kMapSchema);
  plan.generated_at = now_rfc3339(deterministic);
  plan.document_status = std::move(*status);
  plan.jurisdiction_profile = cfg.jurisdiction_profile;
  plan.profile_requirements = profile_framing(cfg.jurisdiction_profile, M15DocumentKind::Map);
  plan.context_of_use = cfg.context_of_use;
  plan.questions = collect_string_pairs(cfg.questions_of_interest);
  plan.planned_datasets = cfg.planned_datasets;
  plan.methods = cfg.methods;
  plan.technical_acceptance_criteria = build_map_criteria(cfg.technical_acceptance_criteria);
  plan.governance = std::move(governance);
  // Moved last, since the governance check and the status mapping above still read the sign-off.
  plan.signoff = std::move(*signoff);
  // The known role fixes the name, so this is "m15_assessment_table.json" whatever table_path is
  // called.
  plan.linked_artifacts.assessment_table_ref = artifact_default_file_name("assessment_table", table_path);
  plan.linked_artifacts.validation_report_ref = std::move(validation_ref);
  return plan;
}

}  // namespace qx::regulatory
