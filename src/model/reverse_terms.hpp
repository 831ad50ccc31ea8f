// The terms of the NLL outside the main bins in the specialised reverse pass:
// the ShapeSys auxiliary terms of every channel and the constraint terms of
// the parameters, each added to the gradient and, with the value, to the
// chain of additions in their order. Internal to the model.
#pragma once

#include <span>
#include <vector>

#include "core/error.hpp"
#include "model/reverse_pass_scratch.hpp"

namespace qx::model {
class HistFactoryModel;
class HistFactoryNll;
}  // namespace qx::model

namespace qx::model::detail {

// The gradient of both kinds of terms from the prepared lists of `prepared`
// (the same terms and arithmetic as below).
core::CoreResult<void> prepared_terms_gradient(const HistFactoryNll& prepared, std::span<const double> params,
                                               std::vector<double>& grad);

// The auxiliary terms, record by record: their gradient, and with
// `with_value` their additions to `sum`, which is returned.
core::CoreResult<double> aux_terms(const HistFactoryModel& model, std::span<const double> params,
                                   std::vector<double>& grad, bool with_value, double sum, PassScratch& ps);

// The constraint terms, parameter by parameter: their gradient, and with
// `with_value` their additions to `sum`, which is returned.
double constraint_terms(const HistFactoryModel& model, std::span<const double> params, std::vector<double>& grad,
                        bool with_value, double sum, PassScratch& ps);

}  // namespace qx::model::detail
