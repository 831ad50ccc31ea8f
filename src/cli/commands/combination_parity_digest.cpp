// The digests of stored solver-parity reports: one report read, digested and
// written as JSON or Markdown, with no pool.
#include "cli/commands/combination.hpp"
#include "cli/commands/combination_frame.hpp"
#include "cli/commands/combination_metrics.hpp"
#include "combination_studies/records/documents.hpp"
#include "combination_studies/solver_parity_digest.hpp"

namespace qx::cli::commands {

namespace records = combination_studies::records;
using namespace combination;

// Condenses a stored solver-parity report of a scenario study or a calibration campaign into a
// digest. Each command reads and parses one document with the parser of its kind, digests it,
// writes the digest in the chosen format and then finishes with metrics. A failure at one step
// returns before the next, so no artifact is written unless the input parsed and the digest
// succeeded.
HandlerResult cmd_combine_measurements_solver_parity_scenario_study_summarize(
    const args::CombineMeasurementsSolverParityScenarioStudySummarize& o) {
  using Digest = studies::MeasurementCombinationScenarioStudySolverParityDigest;
  const Frame frame = start_post_processing();
  auto report = read_document(o.input, "solver-parity scenario-study artifact",
                              records::scenario_study_solver_parity_report_from_json);
  if (!report) return std::unexpected(report.error());
  auto digest = studies::digest_scenario_study_solver_parity(*report);
  if (!digest) return support::cmd_fail(digest.error());
  // The lambda pins the argument type to Digest, since records::to_value is used here for both
  // digest types and its bare name would not say which one is meant.
  if (auto ok = write_artifact(
          o.output, o.format, *digest, [](const Digest& d) { return records::to_value(d); },
          studies::render_scenario_study_solver_parity_digest_markdown);
      !ok) {
    return ok;
  }
  // The metrics draw on the full report as well as the digest, so the report has to stay alive
  // past the write.
  return finish_with_metrics(o.json_metrics, frame, "combine-measurements-solver-parity-scenario-study-summarize",
                             [&] { return scenario_parity_digest_metrics(*report, *digest); });
}

// Differs from the scenario-study command only in the document kind, which sets the parser, the
// digest function, the renderer and the metrics.
HandlerResult cmd_combine_measurements_solver_parity_calibration_campaign_summarize(
    const args::CombineMeasurementsSolverParityCalibrationCampaignSummarize& o) {
  using Digest = studies::MeasurementCombinationCalibrationCampaignSolverParityDigest;
  const Frame frame = start_post_processing();
  auto report = read_document(o.input, "solver-parity calibration-campaign artifact",
                              records::calibration_campaign_solver_parity_report_from_json);
  if (!report) return std::unexpected(report.error());
  auto digest = studies::digest_calibration_campaign_solver_parity(*report);
  if (!digest) return support::cmd_fail(digest.error());
  if (auto ok = write_artifact(
          o.output, o.format, *digest, [](const Digest& d) { return records::to_value(d); },
          studies::render_calibration_campaign_solver_parity_digest_markdown);
      !ok) {
    return ok;
  }
  return finish_with_metrics(o.json_metrics, frame, "combine-measurements-solver-parity-calibration-campaign-summarize",
                             [&] { return campaign_parity_digest_metrics(*report, *digest); });
}

}  // namespace qx::cli::commands
