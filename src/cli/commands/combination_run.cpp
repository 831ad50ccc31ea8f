// The run commands over one specification: combine-measurements and the two
// toy calibrations. Each sizes the pool, starts its clock, reads the
// specification, makes one engine call, writes the document and, on
// request, the metrics.
#include "cli/commands/combination.hpp"
#include "cli/commands/combination_frame.hpp"
#include "cli/commands/combination_metrics.hpp"
#include "combination/calibration.hpp"
#include "combination/combine.hpp"
#include "combination_studies/records/documents.hpp"
#include "core/log.hpp"

namespace qx::cli::commands {

namespace records = combination_studies::records;
using namespace combination;

// Runs one engine call over a single specification: a combination, a toy calibration with one
// seed, or a calibration study over a list of seeds. The parsed specification is passed to the
// engine and then again to the metrics, so it has to outlive both. Errors in reading, in the
// engine or in writing the document end the command before the metrics step.
HandlerResult cmd_combine_measurements(const args::CombineMeasurements& o) {
  const Frame frame = start_run(o.threads);
  auto spec = read_document(o.input, "measurement-combination spec", records::measurement_combination_spec_from_json);
  if (!spec) return std::unexpected(spec.error());
  auto result = comb::combine_measurements(*spec, o.ci_level, engine_solver(o.solver));
  if (!result) return support::cmd_fail(result.error());
  // A result that did not converge is still a result: it is warned about and written like any
  // other, and only an engine error ends the command. The warning comes before the write, so it is
  // logged even when the write fails.
  if (!result->converged) {
    core::log::warn("qx_cli::combine_measurements",
                    "the combination did not converge: its fit or a fit of its profile interval stopped short of "
                    "the minimum (fit: " +
                        result->optimizer.message + "); the result is written with converged false");
  }
  if (auto ok = write_json_document(o.output, records::to_value(*result)); !ok) return ok;
  return finish_with_metrics(o.json_metrics, frame, "combine-measurements", [&] {
    return combine_metrics(*spec, RunOptions{.ci_level = o.ci_level, .solver = o.solver}, *result);
  });
}

HandlerResult cmd_combine_measurements_calibrate(const args::CombineMeasurementsCalibrate& o) {
  const Frame frame = start_run(o.threads);
  auto spec = read_document(o.input, "measurement-combination spec", records::measurement_combination_spec_from_json);
  if (!spec) return std::unexpected(spec.error());
  // The call takes a single seed, which the metrics options carry as it is; the study command
  // takes a list and passes on its length.
  auto report = comb::calibrate_combination(*spec, o.ci_level, engine_solver(o.solver), o.n_toys, o.seed);
  if (!report) return support::cmd_fail(report.error());
  if (auto ok = write_json_document(o.output, records::to_value(*report)); !ok) return ok;
  return finish_with_metrics(o.json_metrics, frame, "combine-measurements-calibrate", [&] {
    return calibrate_metrics(
        *spec, RunOptions{.ci_level = o.ci_level, .solver = o.solver, .n_toys = o.n_toys, .seed = o.seed}, *report);
  });
}

HandlerResult cmd_combine_measurements_calibrate_study(const args::CombineMeasurementsCalibrateStudy& o) {
  const Frame frame = start_run(o.threads);
  auto spec = read_document(o.input, "measurement-combination spec", records::measurement_combination_spec_from_json);
  if (!spec) return std::unexpected(spec.error());
  auto report = comb::run_calibration_study(*spec, o.ci_level, engine_solver(o.solver), o.n_toys, o.seeds);
  if (!report) return support::cmd_fail(report.error());
  if (auto ok = write_json_document(o.output, records::to_value(*report)); !ok) return ok;
  return finish_with_metrics(o.json_metrics, frame, "combine-measurements-calibrate-study", [&] {
    // With seeds 11, 12 and 13 the engine gets all three values, while n_seeds is 3; the options
    // not named here keep their defaults.
    return calibrate_study_metrics(
        *spec, RunOptions{.ci_level = o.ci_level, .solver = o.solver, .n_toys = o.n_toys, .n_seeds = o.seeds.size()},
        *report);
  });
}

}  // namespace qx::cli::commands
