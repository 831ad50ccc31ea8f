// Applying the parameter settings of a measurement to the model's parameter
// table: inits, bounds, auxdata and sigmas, fixed, and the constraint word.
// Internal to model construction.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "model/model_data.hpp"
#include "translate/pyhf/workspace.hpp"

namespace qx::translate::pyhf::detail {

// Applies every setting in order to every parameter it matches: equal names
// (selector 0) or "<setting>[<unsigned decimal>]" (selector = that number).
// Refused, before anything is applied, with a Validation error naming the
// measurement and the setting: a second setting of one name (pyhf refuses
// it too), a list whose length is neither 1 nor the number of parameters the
// setting matches, a width that is not a finite number > 0, a centre or a
// width given alone for a parameter without a constraint, a constraint word
// the model does not know, a gamma or lognormal constraint without a
// relative uncertainty > 0, and a constraint on a setting that matches only
// per-bin parameters. A setting that matches no parameter is applied to
// nothing; where its name is a slip of a parameter's, a warning says so.
// Whether a setting's constraint gives the parameter's constraint its width
// (gamma with its relative uncertainty) or takes the constraint away
// (uniform, nosys and its spellings), so that no width is taken from
// elsewhere. A lognormal keeps the Gaussian term and its width.
bool sets_constraint_width(const ConstraintSpec& spec);

core::CoreResult<void> apply_parameter_settings(std::string_view measurement, std::span<const ParameterConfig> settings,
                                                std::vector<model::ModelParameter>& params);

}  // namespace qx::translate::pyhf::detail
