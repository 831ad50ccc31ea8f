// Reading the specification and the scenarios document of a scenario run.
#include "cli/commands/combination_scenario_inputs.hpp"

#include "cli/commands/combination_frame.hpp"
#include "combination_studies/records/documents.hpp"

namespace qx::cli::commands::combination {

namespace records = combination_studies::records;

// Parses the base specification and the scenarios document and hands both back by value. The first
// error returns at once, so a caller gets either both parts or one error, never a half-filled
// pair.
support::CmdResult<ScenarioInputs> read_scenario_inputs(const std::filesystem::path& input,
                                                        const std::filesystem::path& scenarios) {
  auto spec = read_document(input, "measurement-combination spec", records::measurement_combination_spec_from_json);
  if (!spec) return std::unexpected(spec.error());
  auto study = read_document(scenarios, "scenario-study spec", records::scenario_study_spec_from_json);
  if (!study) return std::unexpected(study.error());
  // Both are moved, as the locals end here.
  return ScenarioInputs{std::move(*spec), std::move(*study)};
}

}  // namespace qx::cli::commands::combination
