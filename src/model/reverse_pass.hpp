// The specialised value-and-gradient pass of the NLL (no tape). Internal to
// the model; callers use HistFactoryModel::nll_and_grad and grad_nll.
#pragma once

#include <span>
#include <vector>

#include "core/error.hpp"

namespace qx::model {

class HistFactoryModel;

// The direct NLL at params, and its gradient into `grad` (resized to dim).
core::CoreResult<double> nll_and_grad_reverse(const HistFactoryModel& model, std::span<const double> params,
                                              std::vector<double>& grad);

}  // namespace qx::model
