// The solver-parity commands: two runs of a scenario study or a calibration
// campaign with two solvers, or two stored reports compared, written as the
// parity report or its Markdown. The stored-report forms use no pool; they
// read both files before they parse either.
#include <string>
#include <type_traits>
#include <utility>

#include "cli/commands/combination.hpp"
#include "cli/commands/combination_frame.hpp"
#include "cli/commands/combination_metrics.hpp"
#include "cli/commands/combination_scenario_inputs.hpp"
#include "combination_studies/records/documents.hpp"
#include "combination_studies/solver_parity.hpp"

namespace qx::cli::commands {

namespace {

namespace records = combination_studies::records;
using namespace combination;

// Produces solver-parity reports four ways: by running a scenario study or a calibration campaign
// with two solvers, or by comparing two stored reports of either kind. Each command starts its
// frame, gets its inputs, makes one studies call, hands the report to write_parity_report and then
// finishes with metrics. The run forms take their inputs from read_scenario_inputs, while the
// stored forms pass the texts of read_both to parse_both. A failed step returns its error at once,
// so later steps can rely on earlier results. Left and right keep their order from the options
// through to the metrics.
template <class Doc>
HandlerResult write_parity_report(const std::optional<std::filesystem::path>& output, ArtifactFormat format,
                                  const Doc& report) {
  return write_artifact(
      output, format, report, [](const Doc& r) { return records::to_value(r); },
      [](const Doc& r) {
        // The two renderers belong to different report types, so the choice is made at compile
        // time and the untaken branch is discarded. A type other than the scenario-study report
        // lands in the else branch, so a third report type needs a branch of its own.
        if constexpr (std::is_same_v<Doc, studies::MeasurementCombinationScenarioStudySolverParityReport>) {
          return studies::render_scenario_study_solver_parity_markdown(r);
        } else {
          return studies::render_calibration_campaign_solver_parity_markdown(r);
        }
      });
}

// Both texts, the left-hand file read first; nothing is parsed yet.
support::CmdResult<std::pair<std::string, std::string>> read_both(const std::filesystem::path& lhs,
                                                                  const std::filesystem::path& rhs) {
  // A left-hand failure returns before the right-hand file is read, so when both are unreadable
  // the error is the left one's.
  auto lhs_text = read_input_text(lhs);
  if (!lhs_text) return std::unexpected(lhs_text.error());
  auto rhs_text = read_input_text(rhs);
  if (!rhs_text) return std::unexpected(rhs_text.error());
  return std::pair{std::move(*lhs_text), std::move(*rhs_text)};
}

// The two reports parsed, left-hand first; a refusal names its file as the
// <what> it should have been.
template <class Parse>
auto parse_both(const std::pair<std::string, std::string>& texts, const std::filesystem::path& lhs_path,
                const std::filesystem::path& rhs_path, std::string_view what, Parse&& parse)
    -> support::CmdResult<std::pair<typename decltype(parse(std::string_view{}))::value_type,
                                    typename decltype(parse(std::string_view{}))::value_type>> {
  auto lhs = parse(std::string_view(texts.first));
  if (!lhs) return std::unexpected(support::naming_document(lhs.error(), what, lhs_path));
  auto rhs = parse(std::string_view(texts.second));
  if (!rhs) return std::unexpected(support::naming_document(rhs.error(), what, rhs_path));
  return std::pair{std::move(*lhs), std::move(*rhs)};
}

}  // namespace

HandlerResult cmd_combine_measurements_solver_parity_scenario_study(
    const args::CombineMeasurementsSolverParityScenarioStudy& o) {
  const Frame frame = start_run(o.threads);
  auto in = read_scenario_inputs(o.input, o.scenarios);
  if (!in) return std::unexpected(in.error());
  // Both solvers get the same specification, scenarios and ci_level, the left solver first.
  // Swapping the two here would exchange the sides of the report while the metrics below still
  // named them the old way.
  auto report = studies::scenario_study_solver_parity(in->spec, in->scenarios, o.ci_level, engine_solver(o.lhs_solver),
                                                      engine_solver(o.rhs_solver));
  // The studies call has its own error, which cmd_fail turns into the command's error; the input
  // errors above already are command errors and pass through unchanged.
  if (!report) return support::cmd_fail(report.error());
  if (auto ok = write_parity_report(o.output, o.format, *report); !ok) return ok;
  // The callback captures by reference and reads the inputs and the report, so it must run before
  // this function returns.
  return finish_with_metrics(o.json_metrics, frame, "combine-measurements-solver-parity-scenario-study", [&] {
    return scenario_parity_metrics(
        in->spec, in->scenarios, RunOptions{.ci_level = o.ci_level, .solver = o.lhs_solver, .rhs_solver = o.rhs_solver},
        *report);
  });
}

// Follows the scenario-study command step for step, with the toy count and the seed list added to
// what both solvers share.
HandlerResult cmd_combine_measurements_solver_parity_calibration_campaign(
    const args::CombineMeasurementsSolverParityCalibrationCampaign& o) {
  const Frame frame = start_run(o.threads);
  auto in = read_scenario_inputs(o.input, o.scenarios);
  if (!in) return std::unexpected(in.error());
  auto report = studies::calibration_campaign_solver_parity(
      in->spec, in->scenarios, o.ci_level, engine_solver(o.lhs_solver), engine_solver(o.rhs_solver), o.n_toys, o.seeds);
  if (!report) return support::cmd_fail(report.error());
  if (auto ok = write_parity_report(o.output, o.format, *report); !ok) return ok;
  return finish_with_metrics(o.json_metrics, frame, "combine-measurements-solver-parity-calibration-campaign", [&] {
    // The studies call takes the seeds themselves, but the metrics options carry only how many
    // there are: seeds 1, 2 and 3 give n_seeds 3.
    return campaign_parity_metrics(in->spec, in->scenarios,
                                   RunOptions{.ci_level = o.ci_level,
                                              .solver = o.lhs_solver,
                                              .rhs_solver = o.rhs_solver,
                                              .n_toys = o.n_toys,
                                              .n_seeds = o.seeds.size()},
                                   *report);
  });
}

// Takes each side from a stored report, so the solver options only name the sides, for the
// comparison and for the metrics.
HandlerResult cmd_combine_measurements_solver_parity_scenario_study_from_reports(
    const args::CombineMeasurementsSolverParityScenarioStudyFromReports& o) {
  const Frame frame = start_post_processing();
  auto texts = read_both(o.lhs, o.rhs);
  if (!texts) return std::unexpected(texts.error());
  auto reports = parse_both(*texts, o.lhs, o.rhs, "scenario-study report", records::scenario_study_report_from_json);
  if (!reports) return std::unexpected(reports.error());
  // References into the parsed pair, which stays alive until the return; the comparison and the
  // metrics callback both read through them.
  const auto& lhs = reports->first;
  const auto& rhs = reports->second;
  auto report =
      studies::compare_scenario_study_reports(lhs, rhs, solver_label(o.lhs_solver), solver_label(o.rhs_solver));
  if (!report) return support::cmd_fail(report.error());
  if (auto ok = write_parity_report(o.output, o.format, *report); !ok) return ok;
  return finish_with_metrics(
      o.json_metrics, frame, "combine-measurements-solver-parity-scenario-study-from-reports",
      [&] { return scenario_parity_from_reports_metrics(lhs, rhs, o.lhs_solver, o.rhs_solver, *report); });
}

HandlerResult cmd_combine_measurements_solver_parity_calibration_campaign_from_reports(
    const args::CombineMeasurementsSolverParityCalibrationCampaignFromReports& o) {
  const Frame frame = start_post_processing();
  auto texts = read_both(o.lhs, o.rhs);
  if (!texts) return std::unexpected(texts.error());
  // Both files go through the same campaign parser, so the two sides have one report type and the
  // comparison is reached only when both parse.
  auto reports =
      parse_both(*texts, o.lhs, o.rhs, "calibration-campaign report", records::calibration_campaign_report_from_json);
  if (!reports) return std::unexpected(reports.error());
  const auto& lhs = reports->first;
  const auto& rhs = reports->second;
  auto report =
      studies::compare_calibration_campaign_reports(lhs, rhs, solver_label(o.lhs_solver), solver_label(o.rhs_solver));
  if (!report) return support::cmd_fail(report.error());
  // A failed write returns here, so finish_with_metrics is reached only once the report has been
  // written.
  if (auto ok = write_parity_report(o.output, o.format, *report); !ok) return ok;
  return finish_with_metrics(
      o.json_metrics, frame, "combine-measurements-solver-parity-calibration-campaign-from-reports",
      [&] { return campaign_parity_from_reports_metrics(lhs, rhs, o.lhs_solver, o.rhs_solver, *report); });
}

}  // namespace qx::cli::commands
