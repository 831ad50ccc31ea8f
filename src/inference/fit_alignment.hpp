// Lining a fit-result document up with a model's parameters: for every model
// parameter, in model order, the position of the parameter of the same name
// in the document (names compared byte for byte; of a repeated name the last
// position). Document parameters the model lacks are ignored.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "translate/pyhf/model/model_data.hpp"

namespace qx::inference {

// Fails with CoreError::Validation, whose message stands on its own:
// "fit result length mismatch: parameter_names={} bestfit={}" when the two
// document lists differ in length, then "fit result missing parameter: {}"
// for the first model parameter the document lacks.
core::CoreResult<std::vector<std::size_t>> align_fit_result_to_model(
    std::span<const translate::pyhf::ModelParameter> model_parameters, std::span<const std::string> parameter_names,
    std::span<const double> bestfit);

}  // namespace qx::inference
