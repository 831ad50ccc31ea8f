// The auxiliary measurements of the parameters' constraint terms, read and
// moved through the same rules the NLL applies (model/constraint_terms.hpp).
#include "model/constraint_terms.hpp"
#include "model/model.hpp"

namespace qx::model {

// Reads and writes the auxiliary measurement behind a parameter's constraint. The setter inverts
// the getter, so writing back a value just read keeps the centre up to rounding. A bad index or a
// parameter without a term gives nullopt or no change.
std::optional<AuxiliaryMeasurement> HistFactoryModel::auxiliary_measurement(std::size_t i) const {
  if (i >= parameters_.size()) return std::nullopt;
  const ModelParameter& p = parameters_[i];
  if (detail::gamma_term_applies(p)) {
    const double tau = detail::gamma_shape(p).rate;
    return AuxiliaryMeasurement{AuxiliaryMeasurement::Kind::poisson, tau * p.constraint_center.value_or(1.0), tau};
  }
  if (detail::gaussian_term_applies(p)) {
    return AuxiliaryMeasurement{AuxiliaryMeasurement::Kind::gaussian, *p.constraint_center, *p.constraint_sigma};
  }
  return std::nullopt;
}

void HistFactoryModel::set_auxiliary_value(std::size_t i, double value) {
  if (i >= parameters_.size()) return;
  ModelParameter& p = parameters_[i];
  if (detail::gamma_term_applies(p)) {
    // The value is a count n = k c: with r = 0.1, k is 100, so 110 stores centre 1.1.
    p.constraint_center = value / detail::gamma_shape(p).rate;
  } else if (detail::gaussian_term_applies(p)) {
    p.constraint_center = value;
  }
}

}  // namespace qx::model
