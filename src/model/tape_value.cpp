// Unary operations of TapeValue (constants folded, nodes recorded).
#include "model/tape_value.hpp"

#include <cmath>

namespace qx::model::detail {

// Applies one-operand operations to values headed for the tape: a constant is computed at once and
// leaves no node, while any other operand is recorded through its node and wrap reads the result's
// value back.
TapeValue TapeOps::neg(TapeValue a) {
  if (a.is_const()) return TapeValue::constant(-a.value);
  return wrap(tape_.neg(a.node));
}
TapeValue TapeOps::ln(TapeValue a) {
  if (a.is_const()) return TapeValue::constant(std::log(a.value));
  return wrap(tape_.ln(a.node));
}
TapeValue TapeOps::exp(TapeValue a) {
  if (a.is_const()) return TapeValue::constant(std::exp(a.value));
  return wrap(tape_.exp(a.node));
}
TapeValue TapeOps::powi(TapeValue a, int k) {
  if (a.is_const()) return TapeValue::constant(ad::powi_value(a.value, k));
  return wrap(tape_.powi(a.node, k));
}

}  // namespace qx::model::detail
