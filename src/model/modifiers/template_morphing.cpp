// TemplateMorphing: replaces the sample's nominal by a polynomial in the
// parameter, bin by bin, evaluated by Horner's rule from the last coefficient.
// Bins without a coefficient list are 0; lists beyond the sample length are
// ignored. Only the first TemplateMorphing of a sample counts. The reverse
// pass differentiates the polynomial alongside Horner's rule.
#include "model/modifiers/modifiers.hpp"

namespace qx::model::detail {

const ModelModifier::TemplateMorphing* find_morphing(const ModelSample& sample) {
  for (const auto& m : sample.modifiers)
    if (auto* t = m.get_if<ModelModifier::TemplateMorphing>()) return t;
  return nullptr;
}

core::CoreResult<void> morph_base(const ModelModifier::TemplateMorphing& m, std::size_t len,
                                  std::span<const double> params, std::vector<double>& out) {
  if (m.param_index >= params.size())
    return core::fail(index_error("TemplateMorphing param", m.param_index, params.size()));
  const double t = params[m.param_index];
  out.assign(len, 0.0);
  for (std::size_t i = 0; i < len && i < m.coefficients.size(); ++i) {
    const auto& c = m.coefficients[i];
    double s = 0.0;
    for (std::size_t j = c.size(); j-- > 0;) s = s * t + c[j];
    out[i] = s;
  }
  return {};
}

core::CoreResult<void> record_morph_base(const ModelModifier::TemplateMorphing& m, std::size_t len, TapeOps& ops,
                                         std::span<const std::size_t> inputs, std::vector<TapeValue>& out) {
  if (m.param_index >= inputs.size())
    return core::fail(index_error("TemplateMorphing param", m.param_index, inputs.size()));
  const TapeValue t = ops.wrap(inputs[m.param_index]);
  out.assign(len, TapeValue::constant(0.0));
  for (std::size_t i = 0; i < len && i < m.coefficients.size(); ++i) {
    const auto& c = m.coefficients[i];
    TapeValue s = TapeValue::constant(0.0);
    for (std::size_t j = c.size(); j-- > 0;) s = ops.add(ops.mul(s, t), TapeValue::constant(c[j]));
    out[i] = s;
  }
  return {};
}

double morph_base_adjoint(const ModelModifier::TemplateMorphing& m, double t, const double* adj_base, std::size_t n) {
  double acc = 0.0;
  for (std::size_t i = 0; i < n && i < m.coefficients.size(); ++i) {
    // Derivative of the Horner polynomial at t.
    const auto& c = m.coefficients[i];
    double s = 0.0, ds = 0.0;
    for (std::size_t j = c.size(); j-- > 0;) {
      ds = ds * t + s;
      s = s * t + c[j];
    }
    acc = acc + adj_base[i] * ds;
  }
  return acc;
}

}  // namespace qx::model::detail
