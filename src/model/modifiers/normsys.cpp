// NormSys: scale every bin by the interpolated factor of alpha (Code1 or
// Code4, linear fallback for non-positive hi or lo). alpha comes from the
// parameter value through the parameter's constraint kind, and the reverse
// pass chains the factor's derivative through it.
#include <cmath>

#include "compute/histosys.hpp"
#include "model/interpolation.hpp"
#include "model/modifiers/modifiers.hpp"

namespace qx::model::detail {

namespace {
// The kind is consulted only for an index the model knows (the fused path
// evaluates vectors of any length); otherwise alpha is the value itself.
ConstraintKind kind_of(std::span<const ModelParameter> parameters, std::size_t idx) {
  return idx < parameters.size() ? parameters[idx].constraint_kind : ConstraintKind::gaussian();
}
}  // namespace

core::CoreResult<void> apply_normsys(const ModelModifier::NormSys& m, SampleEval& s) {
  if (m.param_index >= s.params.size()) return core::fail(index_error("NormSys param", m.param_index, s.params.size()));
  const double alpha = normsys_alpha(s.params[m.param_index], kind_of(s.parameters, m.param_index));
  const bool stored = m.coefficients.hi == m.hi && m.coefficients.lo == m.lo;
  s.scale(stored ? normsys_factor(alpha, m.coefficients, m.interp)
                 : normsys_factor(alpha, normsys_coefficients_of(m), m.interp));
  return {};
}

core::CoreResult<void> record_normsys(const ModelModifier::NormSys& m, SampleRecord& s) {
  if (m.param_index >= s.inputs.size()) return core::fail(index_error("NormSys param", m.param_index, s.inputs.size()));
  TapeOps& o = s.ops;
  const TapeValue beta = o.wrap(s.inputs[m.param_index]);
  const ConstraintKind kind = kind_of(s.parameters, m.param_index);
  const double r = kind.rel_uncertainty;
  TapeValue alpha = beta;
  if (kind.tag == ConstraintKind::Tag::Gamma && r > 0.0) {
    alpha = o.mul(o.sub(beta, TapeValue::constant(1.0)), TapeValue::constant(1.0 / r));
  } else if (kind.tag == ConstraintKind::Tag::LogNormal && r > 0.0) {
    const TapeValue e = o.exp(o.mul(beta, TapeValue::constant(std::log(r + 1.0))));
    alpha = o.mul(TapeValue::constant(1.0 / r), o.sub(e, TapeValue::constant(1.0)));
  }
  const double a = alpha.value;
  const NormSysCoefficients co = normsys_coefficients_of(m);
  TapeValue f;
  if (normsys_uses_linear(m.hi, m.lo)) {
    f = a >= 0.0 ? o.add(o.mul(alpha, TapeValue::constant(m.hi - 1.0)), TapeValue::constant(1.0))
                 : o.add(TapeValue::constant(1.0), o.mul(alpha, TapeValue::constant(1.0 - m.lo)));
  } else if (m.interp == NormSysInterp::Code1) {
    f = a >= 0.0 ? o.exp(o.mul(alpha, TapeValue::constant(co.ln_hi)))
                 : o.exp(o.mul(o.neg(alpha), TapeValue::constant(co.ln_lo)));
  } else if (std::abs(a) >= 1.0) {
    const double ln_side = a >= 0.0 ? co.ln_hi : co.ln_lo;
    f = o.exp(o.mul(o.max(alpha, o.neg(alpha)), TapeValue::constant(ln_side)));
  } else {
    const auto& c = co.a;
    const TapeValue x[6] = {alpha,           o.powi(alpha, 2), o.powi(alpha, 3), o.powi(alpha, 4), o.powi(alpha, 5),
                            o.powi(alpha, 6)};
    f = TapeValue::constant(1.0);
    for (int k = 0; k < 6; ++k) f = o.add(f, o.mul(TapeValue::constant(c[k]), x[k]));
  }
  for (TapeValue& v : s.factor) v = (v.is_const() && v.value == 1.0) ? f : o.mul(v, f);
  return {};
}

ScalarFactor normsys_scalar_factor(const ModelModifier::NormSys& m, std::span<const double> params,
                                   std::span<const ModelParameter> parameters) {
  const std::size_t idx = m.param_index;
  const ConstraintKind kind = kind_of(parameters, idx);
  const double alpha = normsys_alpha(params[idx], kind);
  double dfa = 0.0;
  // The stored coefficients when they belong to hi and lo (as
  // normsys_coefficients_of), without a copy.
  const bool stored = m.coefficients.hi == m.hi && m.coefficients.lo == m.lo;
  const double f = stored ? normsys_factor_with_derivative(alpha, m.coefficients, m.interp, dfa)
                          : normsys_factor_with_derivative(alpha, normsys_coefficients(m.hi, m.lo), m.interp, dfa);
  return ScalarFactor{idx, f, dfa * normsys_alpha_derivative(params[idx], kind)};
}

}  // namespace qx::model::detail
