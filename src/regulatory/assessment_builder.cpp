// The assessment-table builder; see builders.hpp.
#include <algorithm>

#include "core/sha256.hpp"
#include "regulatory/builders.hpp"
#include "regulatory/checks.hpp"
#include "regulatory/evidence.hpp"

namespace qx::regulatory {

namespace {

// The switch has no default, so a compiler can warn when a Level is added without a word here. The
// empty string is reached only by a value outside the three enumerators.
std::string_view reporting_level_word(Level level) {
  switch (level) {
    case Level::Low:
      return "basic";
    case Level::Medium:
      return "enhanced";
    case Level::High:
      return "full";
  }
  return "";
}

}  // namespace

// Loads and checks every input first, rates the questions one by one, then fills in the summary
// and header fields. The first failure is returned, so no caller sees a half-filled table.
// build_m15_bundle runs this again and compares the rendering byte for byte, so a change of
// wording or order here makes tables written earlier fail that comparison.
M15Result<AssessmentTableArtifact> build_assessment_table(const fs::path& config_path, const fs::path& validation_path,
                                                          const fs::path& pharma_path, bool deterministic_flag) {
  auto config = load_m15_config(config_path);
  if (!config) return std::unexpected(config.error());
  const M15Config& cfg = config->document;

  // Runs before the evidence is loaded, so a bad review plan is reported first. The status it
  // yields is needed again at the end for the review status.
  auto signoff = check_review_plan(cfg.authors, cfg.review_plan);
  if (!signoff) return std::unexpected(signoff.error());
  // Without a question the loop would not run, and the summary would report its starting value Low
  // as if it had been rated.
  if (cfg.questions_of_interest.empty()) return m15_fail("m15 config must contain at least one question_of_interest");

  auto validation = load_validation_report(validation_path, VersionMessage::WithExpected);
  if (!validation) return std::unexpected(validation.error());
  auto overall = json_pointer_str(validation->value, "/tide4_summary/overall", "validation report overall");
  if (!overall) return std::unexpected(overall.error());

  auto pharma = load_pharma_validation(pharma_path, VersionMessage::WithExpected);
  if (!pharma) return std::unexpected(pharma.error());
  auto pharma_status = json_pointer_str(pharma->value, "/status", "pharma validation status");
  if (!pharma_status) return std::unexpected(pharma_status.error());

  // Built once and copied into each entry. The digests cover the same bytes from which the two
  // statuses above were read, and the file names come from the roles.
  const std::vector<ArtifactRef> evidence = {
      {"validation_report", artifact_default_file_name("validation_report", validation_path),
       core::sha256_hex(validation->bytes), std::string("cross-suite deterministic validation")},
      {"pharma_validation", artifact_default_file_name("pharma_validation", pharma_path),
       core::sha256_hex(pharma->bytes), std::string("pharma IQ/OQ/PQ evidence")},
  };

  AssessmentTableArtifact table;
  // Both maxima start at the lowest rating. std::max compares enumerators by value, so the results
  // hold only while Low, Medium and High have ascending values.
  Level highest_impact = Level::Low;
  Level highest_risk = Level::Low;
  std::uint64_t unresolved = 0;
  for (const auto& q : cfg.questions_of_interest) {
    auto influence = parse_level(q.model_influence, "model_influence");
    if (!influence) return std::unexpected(influence.error());
    auto consequence = parse_level(q.consequence_of_wrong_decision, "consequence_of_wrong_decision");
    if (!consequence) return std::unexpected(consequence.error());
    auto impact = parse_level(q.decision_impact, "decision_impact");
    if (!impact) return std::unexpected(impact.error());

    // Decision impact raises the reporting level but not the risk. Influence Low, consequence
    // Medium and impact High give risk Medium and reporting High, which is written as "full".
    const Level risk = std::max(*influence, *consequence);
    const Level reporting = std::max(risk, *impact);

    std::vector<std::string> notes;
    // The notes depend on the two evidence documents and not on the question, so the entries of
    // one table carry the same notes. The comparison is exact: "PASS" would count as open.
    if (*overall != "pass") {
      notes.push_back("validation_report overall status is `" + *overall + "`, so evidence is not yet review-complete");
    }
    if (*pharma_status != "ok") {
      notes.push_back("pharma_validation status is `" + *pharma_status +
                      "`, so pharma qualification evidence remains open");
    }
    // Counts entries with notes, not the notes themselves. Three questions with both statuses open
    // give 3, not 6.
    if (!notes.empty()) ++unresolved;
    highest_impact = std::max(highest_impact, *impact);
    highest_risk = std::max(highest_risk, risk);

    AssessmentEntry entry;
    entry.qoi_id = q.qoi_id;
    entry.question_of_interest = q.question;
    entry.context_of_use = q.context_of_use;
    // The words are copied as the configuration spells them; only the risk, which is derived here,
    // goes through level_word.
    entry.model_influence = q.model_influence;
    entry.consequence_of_wrong_decision = q.consequence_of_wrong_decision;
    entry.model_impact = q.decision_impact;
    entry.model_risk = level_word(risk);
    entry.recommended_reporting_level = reporting_level_word(reporting);
    entry.justification = "Context of use: " + q.context_of_use + " Model influence is " + q.model_influence +
                          " and consequence of wrong decision is " + q.consequence_of_wrong_decision +
                          ". Validation report overall status is " + *overall + " and pharma validation status is " +
                          *pharma_status + ".";
    entry.evidence_refs = evidence;
    // Left unset when there are no notes, so that the key is omitted from the JSON instead of
    // appearing as an empty list.
    if (!notes.empty()) entry.review_notes = std::move(notes);
    table.entries.push_back(std::move(entry));
  }

  table.summary.n_entries = table.entries.size();
  table.summary.highest_model_impact = level_word(highest_impact);
  table.summary.highest_model_risk = level_word(highest_risk);
  table.summary.unresolved_items = unresolved;

  // Either source can turn this on and neither can turn it off again. The bundle builder passes in
  // a flag it has already combined the same way.
  const bool deterministic = deterministic_flag || cfg.deterministic;
  // Needs the final unresolved count, so it has to follow the loop.
  auto review_status = assessment_review_status(signoff->status, unresolved);
  if (!review_status) return std::unexpected(review_status.error());

  table.schema_version = std::string(kAssessmentTableSchema);
  table.generated_at = now_rfc3339(deterministic);
  table.deterministic = deterministic;
  table.jurisdiction_profile = cfg.jurisdiction_profile;
  table.profile_requirements = profile_framing(cfg.jurisdiction_profile, M15DocumentKind::AssessmentTable);
  // Digest of the configuration as it was read, byte for byte: even a change of white space gives
  // a different value.
  table.source_config_sha256 = core::sha256_hex(config->bytes);
  table.product_context = cfg.product_context;
  table.review_status = std::move(*review_status);
  return table;
}

}  // namespace qx::regulatory
