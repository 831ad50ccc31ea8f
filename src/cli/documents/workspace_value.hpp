// The JSON value of a workspace document as the commands write it (combined
// workspaces, the model part of a bundle): objects keyed in ascending byte
// order, non-finite numbers as null, empty optional settings left out.
#pragma once

#include <span>

#include <nlohmann/json.hpp>

#include "translate/pyhf/workspace.hpp"

namespace qx::cli::documents {

nlohmann::json channels_to_json(std::span<const translate::pyhf::Channel> channels);
nlohmann::json observations_to_json(std::span<const translate::pyhf::Observation> observations);
nlohmann::json measurements_to_json(std::span<const translate::pyhf::Measurement> measurements);

// {"channels", "measurements", "observations", "version" (null when none)}.
nlohmann::json workspace_to_json_value(const translate::pyhf::Workspace& ws);

}  // namespace qx::cli::documents
