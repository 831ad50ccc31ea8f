// A value on the way to the tape: either a plain number not yet recorded
// (parameter-free arithmetic is folded into constants) or a tape node.
// Recording through TapeValue keeps the arithmetic and its order exactly as
// the plain evaluation does it, while only parameter-dependent steps become
// operation nodes. Internal to the model.
#pragma once

#include <cstddef>
#include <limits>

#include "ad/tape.hpp"

namespace qx::model::detail {

struct TapeValue {
  static constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
  std::size_t node = kNone;  // kNone while constant
  double value = 0.0;

  bool is_const() const { return node == kNone; }
  static TapeValue constant(double v) { return {kNone, v}; }
  static TapeValue of(const ad::Tape& t, std::size_t node) { return {node, t.value(node)}; }
};

class TapeOps {
 public:
  explicit TapeOps(ad::Tape& tape) : tape_(tape) {}

  ad::Tape& tape() { return tape_; }
  std::size_t node(const TapeValue& v) { return v.is_const() ? tape_.constant(v.value) : v.node; }
  TapeValue wrap(std::size_t n) { return TapeValue::of(tape_, n); }

  TapeValue add(TapeValue a, TapeValue b) {
    if (a.is_const() && b.is_const()) return TapeValue::constant(a.value + b.value);
    return wrap(tape_.add(node(a), node(b)));
  }
  TapeValue sub(TapeValue a, TapeValue b) {
    if (a.is_const() && b.is_const()) return TapeValue::constant(a.value - b.value);
    return wrap(tape_.sub(node(a), node(b)));
  }
  TapeValue mul(TapeValue a, TapeValue b) {
    if (a.is_const() && b.is_const()) return TapeValue::constant(a.value * b.value);
    return wrap(tape_.mul(node(a), node(b)));
  }
  TapeValue max(TapeValue a, TapeValue b) {
    if (a.is_const() && b.is_const()) return TapeValue::constant(a.value >= b.value ? a.value : b.value);
    return wrap(tape_.max(node(a), node(b)));
  }
  TapeValue neg(TapeValue a);
  TapeValue ln(TapeValue a);
  TapeValue exp(TapeValue a);
  TapeValue powi(TapeValue a, int k);

 private:
  ad::Tape& tape_;
};

}  // namespace qx::model::detail
