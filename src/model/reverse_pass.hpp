// The specialised value-and-gradient pass of the NLL (no tape). Internal to
// the model; callers use HistFactoryModel::nll_and_grad and grad_nll.
#pragma once

#include <span>
#include <vector>

#include "core/error.hpp"

namespace qx::model {

class HistFactoryModel;
class HistFactoryNll;

// The direct NLL at params, and its gradient into `grad` (resized to dim).
// Without `with_value` only the gradient is formed (the same numbers) and the
// value returned is 0: the logarithms and the long chain of additions that
// only the value needs are left out. With a `prepared` state of the model,
// the gradient-only pass takes the constraint and auxiliary terms from it.
core::CoreResult<double> nll_and_grad_reverse(const HistFactoryModel& model, std::span<const double> params,
                                              std::vector<double>& grad, bool with_value = true,
                                              const HistFactoryNll* prepared = nullptr);

}  // namespace qx::model
