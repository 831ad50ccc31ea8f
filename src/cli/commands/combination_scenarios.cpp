// The run commands over a specification and a scenarios document: the
// scenario study and the calibration campaign. The specification is read and
// parsed before the scenarios file is opened.
#include "cli/commands/combination.hpp"
#include "cli/commands/combination_frame.hpp"
#include "cli/commands/combination_metrics.hpp"
#include "cli/commands/combination_scenario_inputs.hpp"
#include "combination_studies/calibration_campaign.hpp"
#include "combination_studies/records/documents.hpp"
#include "combination_studies/scenario_study.hpp"

namespace qx::cli::commands {

namespace records = combination_studies::records;
using namespace combination;

// Runs a scenario study, or a calibration campaign that adds toys and seeds, over one
// specification and one scenarios document. Both commands get their inputs from
// read_scenario_inputs, make one studies call, write the report as JSON and then finish with
// metrics built from the same inputs and report. An error at one step returns before the next one
// starts.
HandlerResult cmd_combine_measurements_scenario_study(const args::CombineMeasurementsScenarioStudy& o) {
  const Frame frame = start_run(o.threads);
  auto in = read_scenario_inputs(o.input, o.scenarios);
  if (!in) return std::unexpected(in.error());
  auto report = studies::run_scenario_study(in->spec, in->scenarios, o.ci_level, engine_solver(o.solver));
  if (!report) return support::cmd_fail(report.error());
  // No output format is chosen here: the report goes out as a JSON document, and a failed write
  // returns before the metrics.
  if (auto ok = write_json_document(o.output, records::to_value(*report)); !ok) return ok;
  return finish_with_metrics(o.json_metrics, frame, "combine-measurements-scenario-study", [&] {
    return scenario_study_metrics(in->spec, in->scenarios, RunOptions{.ci_level = o.ci_level, .solver = o.solver},
                                  *report);
  });
}

HandlerResult cmd_combine_measurements_calibration_campaign(const args::CombineMeasurementsCalibrationCampaign& o) {
  const Frame frame = start_run(o.threads);
  auto in = read_scenario_inputs(o.input, o.scenarios);
  if (!in) return std::unexpected(in.error());
  // The studies call takes the toy count and the whole seed list; the metrics below get only the
  // list's length, so two seeds give n_seeds 2.
  auto report = studies::run_calibration_campaign(in->spec, in->scenarios, o.ci_level, engine_solver(o.solver),
                                                  o.n_toys, o.seeds);
  if (!report) return support::cmd_fail(report.error());
  if (auto ok = write_json_document(o.output, records::to_value(*report)); !ok) return ok;
  return finish_with_metrics(o.json_metrics, frame, "combine-measurements-calibration-campaign", [&] {
    return calibration_campaign_metrics(
        in->spec, in->scenarios,
        RunOptions{.ci_level = o.ci_level, .solver = o.solver, .n_toys = o.n_toys, .n_seeds = o.seeds.size()}, *report);
  });
}

}  // namespace qx::cli::commands
