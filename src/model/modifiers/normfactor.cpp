// NormFactor and Lumi: scale every bin of the sample by the parameter; the
// derivative of the factor in it is 1.
#include "compute/histosys.hpp"
#include "model/modifiers/modifiers.hpp"

namespace qx::model::detail {

// Multiplies a whole sample by one parameter, either as numbers or on the tape. NormFactor and
// Lumi pass through the same two helpers and differ only in their error label. While the factor is
// uniform, scale changes a single scalar and leaves the array untouched; once a per-bin factor has
// made the array live, every element is multiplied.
void SampleEval::scale(double v) {
  if (factor_live)
    compute::scale_in_place(factor, v);
  else
    factor_scalar = factor_scalar * v;
}

namespace {
core::CoreResult<void> apply(std::size_t idx, std::string_view what, SampleEval& s) {
  if (idx >= s.params.size()) return core::fail(index_error(what, idx, s.params.size()));
  s.scale(s.params[idx]);
  return {};
}
core::CoreResult<void> record(std::size_t idx, std::string_view what, SampleRecord& s) {
  // Checked before the loop, so a bad index leaves all factors unchanged.
  if (idx >= s.inputs.size()) return core::fail(index_error(what, idx, s.inputs.size()));
  const TapeValue theta = s.ops.wrap(s.inputs[idx]);
  // A factor still at constant 1.0 becomes theta itself, without a multiplication.
  for (TapeValue& f : s.factor) f = (f.is_const() && f.value == 1.0) ? theta : s.ops.mul(f, theta);
  return {};
}
}  // namespace

core::CoreResult<void> apply_scale(const ModelModifier::NormFactor& m, SampleEval& s) {
  return apply(m.param_index, "NormFactor param", s);
}
core::CoreResult<void> apply_scale(const ModelModifier::Lumi& m, SampleEval& s) {
  return apply(m.param_index, "Lumi param", s);
}
core::CoreResult<void> record_scale(const ModelModifier::NormFactor& m, SampleRecord& s) {
  return record(m.param_index, "NormFactor param", s);
}
core::CoreResult<void> record_scale(const ModelModifier::Lumi& m, SampleRecord& s) {
  return record(m.param_index, "Lumi param", s);
}

}  // namespace qx::model::detail
