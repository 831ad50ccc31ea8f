// The two inputs of the commands that run scenarios: the base specification
// and the scenarios document, read and parsed in that order (a specification
// that fails leaves the scenarios file unopened).
#pragma once

#include <filesystem>

#include "cli/support/errors.hpp"
#include "combination_studies/scenario_study.hpp"

namespace qx::cli::commands::combination {

struct ScenarioInputs {
  qx::combination::MeasurementCombinationSpec spec;
  combination_studies::MeasurementCombinationScenarioStudySpec scenarios;
};

support::CmdResult<ScenarioInputs> read_scenario_inputs(const std::filesystem::path& input,
                                                        const std::filesystem::path& scenarios);

}  // namespace qx::cli::commands::combination
