// combine-measurements-build-spec: a specification from tables named on the
// command line or through a manifest. The option checks come before any
// file is read; the builder takes no time, uses no pool and writes no
// metrics.
#include <optional>
#include <string>

#include "cli/commands/combination.hpp"
#include "cli/commands/combination_frame.hpp"
#include "cli/documents/measurement_combination_spec.hpp"
#include "combination/manifest.hpp"
#include "combination/tables.hpp"

namespace qx::cli::commands {

namespace {

namespace comb = qx::combination;
using combination::read_input_text;

// The tables of the direct way, read in their fixed order, and the spec.
support::CmdResult<comb::MeasurementCombinationSpec> spec_from_direct_tables(
    const args::CombineMeasurementsBuildSpec& o) {
  if (!o.measurements) return support::cmd_fail("--measurements is required unless --manifest is provided");
  if (!o.stat_covariance) return support::cmd_fail("--stat-covariance is required unless --manifest is provided");
  auto measurements = read_input_text(*o.measurements);
  if (!measurements) return std::unexpected(measurements.error());
  auto stat_covariance = read_input_text(*o.stat_covariance);
  if (!stat_covariance) return std::unexpected(stat_covariance.error());
  std::optional<std::string> systematics;
  if (o.systematics) {
    auto text = read_input_text(*o.systematics);
    if (!text) return std::unexpected(text.error());
    systematics = std::move(*text);
  }
  std::optional<std::string> correlations;
  if (o.correlations) {
    auto text = read_input_text(*o.correlations);
    if (!text) return std::unexpected(text.error());
    correlations = std::move(*text);
  }
  auto spec =
      comb::build_spec_from_tables(o.poi.value_or("mu"), *measurements, *stat_covariance, systematics, correlations);
  if (!spec) {
    // The fault names its table; the files are named here.
    std::string files = "measurements " + o.measurements->string() + ", stat_covariance " + o.stat_covariance->string();
    if (o.systematics) files += ", systematics " + o.systematics->string();
    if (o.correlations) files += ", correlations " + o.correlations->string();
    return std::unexpected(
        support::chain_from(spec.error()).context("failed to build the combination from the tables (" + files + ")"));
  }
  return std::move(*spec);
}

support::CmdResult<comb::MeasurementCombinationSpec> spec_from_manifest(const args::CombineMeasurementsBuildSpec& o) {
  if (o.poi || o.measurements || o.stat_covariance || o.systematics || o.correlations) {
    return support::cmd_fail(
        "--manifest cannot be combined with --poi, --measurements, --stat-covariance, --systematics, or "
        "--correlations");
  }
  auto spec = comb::build_spec_from_manifest(*o.manifest);
  if (!spec) return support::cmd_fail(spec.error());
  return std::move(*spec);
}

}  // namespace

HandlerResult cmd_combine_measurements_build_spec(const args::CombineMeasurementsBuildSpec& o) {
  auto spec = o.manifest ? spec_from_manifest(o) : spec_from_direct_tables(o);
  if (!spec) return std::unexpected(spec.error());
  return combination::write_json_document(o.output, documents::measurement_combination_spec_value(*spec));
}

}  // namespace qx::cli::commands
