// Applying the parameter settings of a measurement to the model's parameter
// table: inits, bounds, auxdata with sigmas, fixed, and the constraint word.
// Internal to model construction.
#pragma once

#include <span>
#include <vector>

#include "model/model_data.hpp"
#include "translate/pyhf/workspace.hpp"

namespace qx::translate::pyhf::detail {

// Applies every setting in order to every parameter it matches: equal names
// (selector 0) or "<setting>[<unsigned decimal>]" (selector = that number).
void apply_parameter_settings(std::span<const ParameterConfig> settings, std::vector<model::ModelParameter>& params);

}  // namespace qx::translate::pyhf::detail
