// The post-processing chain over stored calibration-campaign documents:
// campaign report -> digest -> brief of several digests -> family report of
// several briefs -> family matrix -> portfolio of several matrices ->
// portfolio stability of several portfolios. No pool; the commands that take
// several inputs check their labels before the clock starts.
#include "cli/commands/combination.hpp"
#include "cli/commands/combination_frame.hpp"
#include "cli/commands/combination_labels.hpp"
#include "cli/commands/combination_metrics.hpp"
#include "combination_studies/records/documents.hpp"

namespace qx::cli::commands {

namespace {

namespace records = combination_studies::records;

// Writes any chain document by its JSON writer or its Markdown renderer.
template <class Doc, class Render>
HandlerResult write_chain_document(const std::optional<std::filesystem::path>& output, ArtifactFormat format,
                                   const Doc& doc, Render&& render) {
  // records::to_value is called for several document types, so its bare name would not tell the
  // compiler which one to pass. The lambda leaves that choice to the type of Doc.
  return combination::write_artifact(
      output, format, doc, [](const Doc& d) { return records::to_value(d); }, render);
}

}  // namespace

using namespace combination;

HandlerResult cmd_combine_measurements_calibration_campaign_summarize(
    const args::CombineMeasurementsCalibrationCampaignSummarize& o) {
  // Started before the read, so the measured time covers reading and building as well as writing.
  const Frame frame = start_post_processing();
  // The parser passed in fixes which document type is accepted, and the text beside it names that
  // document.
  auto report = read_document(o.input, "calibration-campaign report", records::calibration_campaign_report_from_json);
  // A read error is passed on as it came, while an error from the summarizing step below is turned
  // into a command failure by cmd_fail.
  if (!report) return std::unexpected(report.error());
  auto digest = studies::summarize_calibration_campaign(*report);
  if (!digest) return support::cmd_fail(digest.error());
  // The digest is written before the metrics, so a failed write ends the command without any
  // metrics.
  if (auto ok = write_chain_document(o.output, o.format, *digest, studies::render_calibration_campaign_digest_markdown);
      !ok) {
    return ok;
  }
  // The metrics need the report as well as the digest. The lambda holds both by reference, so it
  // must be used before this function returns.
  return finish_with_metrics(o.json_metrics, frame, "combine-measurements-calibration-campaign-summarize",
                             [&] { return campaign_digest_metrics(*report, *digest); });
}

HandlerResult cmd_combine_measurements_calibration_campaign_brief(
    const args::CombineMeasurementsCalibrationCampaignBrief& o) {
  // Compares only the two counts, so a mismatch is reported before any digest is opened.
  if (auto ok = check_label_count(o.label.size(), o.input.size()); !ok) return ok;
  const Frame frame = start_post_processing();
  // Paths and labels go in together, and the result holds all the digests; if reading fails, no
  // brief is built.
  auto digests = read_labelled_documents(o.input, o.label, "calibration-campaign digest",
                                         records::calibration_campaign_digest_from_json);
  if (!digests) return std::unexpected(digests.error());
  auto brief = studies::build_calibration_campaign_brief(*digests);
  if (!brief) return support::cmd_fail(brief.error());
  if (auto ok = write_chain_document(o.output, o.format, *brief, studies::render_calibration_campaign_brief_markdown);
      !ok) {
    return ok;
  }
  // Unlike the digest step, the metrics here come from the built brief alone, not from the inputs.
  return finish_with_metrics(o.json_metrics, frame, "combine-measurements-calibration-campaign-brief",
                             [&] { return brief_metrics(*brief); });
}

HandlerResult cmd_combine_measurements_calibration_campaign_family_report(
    const args::CombineMeasurementsCalibrationCampaignFamilyReport& o) {
  // The same check as for the brief, here before any brief is read.
  if (auto ok = check_label_count(o.label.size(), o.input.size()); !ok) return ok;
  const Frame frame = start_post_processing();
  // Expects the JSON form of the brief, so a brief written as Markdown cannot feed this step.
  auto briefs = read_labelled_documents(o.input, o.label, "calibration-campaign brief",
                                        records::calibration_campaign_brief_from_json);
  if (!briefs) return std::unexpected(briefs.error());
  // Works on the whole set of briefs at once, as the report covers them together.
  auto report = studies::build_calibration_campaign_family_report(*briefs);
  if (!report) return support::cmd_fail(report.error());
  if (auto ok = write_chain_document(o.output, o.format, *report,
                                     studies::render_calibration_campaign_family_report_markdown);
      !ok) {
    return ok;
  }
  return finish_with_metrics(o.json_metrics, frame, "combine-measurements-calibration-campaign-family-report",
                             [&] { return family_report_metrics(*report); });
}

HandlerResult cmd_combine_measurements_calibration_campaign_family_matrix(
    const args::CombineMeasurementsCalibrationCampaignFamilyMatrix& o) {
  // There is no label check before this, because the command reads a single family report.
  const Frame frame = start_post_processing();
  auto report = read_document(o.input, "calibration-campaign family report",
                              records::calibration_campaign_family_report_from_json);
  if (!report) return std::unexpected(report.error());
  // Recasts one report as a matrix; combining several families is left to the portfolio step.
  auto matrix = studies::build_calibration_campaign_family_matrix(*report);
  if (!matrix) return support::cmd_fail(matrix.error());
  if (auto ok = write_chain_document(o.output, o.format, *matrix,
                                     studies::render_calibration_campaign_family_matrix_markdown);
      !ok) {
    return ok;
  }
  return finish_with_metrics(o.json_metrics, frame, "combine-measurements-calibration-campaign-family-matrix",
                             [&] { return family_matrix_metrics(*matrix); });
}

HandlerResult cmd_combine_measurements_calibration_campaign_portfolio(
    const args::CombineMeasurementsCalibrationCampaignPortfolio& o) {
  // From here the chain again takes several inputs, so the label check returns.
  if (auto ok = check_label_count(o.label.size(), o.input.size()); !ok) return ok;
  const Frame frame = start_post_processing();
  auto matrices = read_labelled_documents(o.input, o.label, "calibration-campaign family matrix",
                                          records::calibration_campaign_family_matrix_from_json);
  if (!matrices) return std::unexpected(matrices.error());
  // Named report, but it holds the portfolio, the document that the stability command reads back.
  auto report = studies::build_calibration_campaign_portfolio(*matrices);
  if (!report) return support::cmd_fail(report.error());
  if (auto ok =
          write_chain_document(o.output, o.format, *report, studies::render_calibration_campaign_portfolio_markdown);
      !ok) {
    return ok;
  }
  return finish_with_metrics(o.json_metrics, frame, "combine-measurements-calibration-campaign-portfolio",
                             [&] { return portfolio_metrics(*report); });
}

HandlerResult cmd_combine_measurements_calibration_campaign_portfolio_stability(
    const args::CombineMeasurementsCalibrationCampaignPortfolioStability& o) {
  // Counts labels against portfolios before the clock starts and before any file is read.
  if (auto ok = check_label_count(o.label.size(), o.input.size()); !ok) return ok;
  const Frame frame = start_post_processing();
  auto portfolios = read_labelled_documents(o.input, o.label, "calibration-campaign portfolio",
                                            records::calibration_campaign_portfolio_from_json);
  if (!portfolios) return std::unexpected(portfolios.error());
  // The end of the chain: no command in it reads the stability document back.
  auto report = studies::build_calibration_campaign_portfolio_stability(*portfolios);
  if (!report) return support::cmd_fail(report.error());
  if (auto ok = write_chain_document(o.output, o.format, *report,
                                     studies::render_calibration_campaign_portfolio_stability_markdown);
      !ok) {
    return ok;
  }
  // The command's name is passed as a literal, as in the other steps, and has to be kept equal to
  // the command it stands for.
  return finish_with_metrics(o.json_metrics, frame, "combine-measurements-calibration-campaign-portfolio-stability",
                             [&] { return portfolio_stability_metrics(*report); });
}

}  // namespace qx::cli::commands
