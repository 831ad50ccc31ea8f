// HistoSys: add the interpolated difference of each bin to delta (Code0,
// Code2 or Code4p). Templates of the sample length go through the compute
// kernels; other lengths use the same per-bin formula with a missing template
// entry taken as the base value (that side then contributes 0). The reverse
// pass takes the derivative in alpha and, over a morphed base, in the base.
#include "compute/histosys.hpp"
#include "model/modifiers/modifiers.hpp"

namespace qx::model::detail {

// Turns a pair of up and down templates into a per-bin shift of the sample and supplies the
// matching derivatives. apply_histosys accumulates the shift in delta as numbers, and
// record_histosys builds the same formula from tape nodes. The reverse pass instead uses
// histosys_adjoint for the slope in alpha and, over a morphed base, histosys_base_adjoint for the
// slope in the base. The formulas and the choice of side at alpha = 0 and at +-1 are written out
// separately in these paths, so a change to one has to be carried to the others.
core::CoreResult<void> apply_histosys(const ModelModifier::HistoSys& m, SampleEval& s) {
  if (m.param_index >= s.params.size())
    return core::fail(index_error("HistoSys param", m.param_index, s.params.size()));
  const double alpha = s.params[m.param_index];
  const std::size_t n = s.delta.size();
  // Both lengths must match exactly: with 3 bins, 3 hi and 2 lo entries the per-bin loop runs, and
  // bin 2 gets lo = nom.
  if (m.hi_data.size() == n && m.lo_data.size() == n) {
    // The sample's first HistoSys writes delta without a zero fill first.
    const bool first = !s.delta_live;
    // Set only after `first` has been read; from here on later HistoSys modifiers add to delta and
    // base_plus_delta includes it.
    s.delta_live = true;
    const std::span<double> delta = s.delta;
    switch (m.interp) {
      case HistoSysInterp::Code0:
        (first ? compute::histosys_interp_code0_from_zero : compute::histosys_interp_code0)(delta, alpha, m.lo_data,
                                                                                            s.base, m.hi_data);
        break;
      case HistoSysInterp::Code2:
        (first ? compute::histosys_interp_code2_from_zero : compute::histosys_interp_code2)(delta, alpha, m.lo_data,
                                                                                            s.base, m.hi_data);
        break;
      case HistoSysInterp::Code4p:
        (first ? compute::histosys_interp_code4p_from_zero : compute::histosys_interp_code4p)(delta, alpha, m.lo_data,
                                                                                              s.base, m.hi_data);
        break;
    }
    return {};
  }
  // The loop reads delta[i] before writing it, so the array must hold zeros or earlier shifts by
  // now.
  std::span<double> delta = s.delta_array();
  const double k = compute::histosys_code2_k(alpha), p = compute::histosys_code4p_poly(alpha);
  for (std::size_t i = 0; i < n; ++i) {
    const double nom = s.base[i];
    const double hi = i < m.hi_data.size() ? m.hi_data[i] : nom;
    const double lo = i < m.lo_data.size() ? m.lo_data[i] : nom;
    switch (m.interp) {
      case HistoSysInterp::Code0:
        delta[i] = compute::histosys_code0_apply(delta[i], alpha, lo, nom, hi);
        break;
      case HistoSysInterp::Code2:
        delta[i] = compute::histosys_code2_apply(delta[i], alpha, k, lo, nom, hi);
        break;
      case HistoSysInterp::Code4p:
        delta[i] = compute::histosys_code4p_apply(delta[i], alpha, p, lo, nom, hi);
        break;
    }
  }
  return {};
}

core::CoreResult<void> record_histosys(const ModelModifier::HistoSys& m, SampleRecord& s) {
  if (m.param_index >= s.inputs.size())
    return core::fail(index_error("HistoSys param", m.param_index, s.inputs.size()));
  TapeOps& o = s.ops;
  const TapeValue alpha = o.wrap(s.inputs[m.param_index]);
  // Branches are picked by alpha's value while recording. A Code4p tape recorded at 0.4 holds the
  // polynomial and does not describe alpha = 1.5.
  const double a = alpha.value;
  const TapeValue half = TapeValue::constant(0.5);
  // Region factors shared by every bin of the modifier.
  TapeValue k, p;
  // The pieces meet at +-1, where each gives k = 1; at alpha = 2 or -2 k is 3.
  if (m.interp == HistoSysInterp::Code2) {
    if (a > 1.0)
      k = o.sub(o.add(alpha, alpha), TapeValue::constant(1.0));
    else if (a < -1.0)
      k = o.sub(TapeValue::constant(-1.0), o.add(alpha, alpha));
    else
      k = o.mul(alpha, alpha);
  }
  // The negated comparisons send a NaN alpha to the polynomial, as the early returns in
  // histosys_dalpha do.
  const bool code4p_inside = m.interp == HistoSysInterp::Code4p && !(a > 1.0) && !(a < -1.0);
  if (code4p_inside) {
    const TapeValue a2 = o.mul(alpha, alpha);
    const TapeValue inner = o.sub(o.mul(a2, TapeValue::constant(3.0)), TapeValue::constant(10.0));
    // P(a) = a^2 (a^2 (3 a^2 - 10) + 15), which is 8 at a = 1. There poly is (u - dn) / 2 and lin
    // is (u + dn) / 2, together hi - nom, so the curve joins the linear part without a step.
    p = o.mul(a2, o.add(o.mul(a2, inner), TapeValue::constant(15.0)));
  }
  // For Code4p this is read only outside [-1, 1], so false means alpha < -1.
  const bool up = m.interp == HistoSysInterp::Code4p ? a > 1.0 : a >= 0.0;
  for (std::size_t i = 0; i < s.delta.size(); ++i) {
    const TapeValue nom = s.base[i];
    // A missing entry is a constant with the base's value, so no derivative flows into the base
    // through it.
    const TapeValue hi = i < m.hi_data.size() ? TapeValue::constant(m.hi_data[i]) : TapeValue::constant(nom.value);
    const TapeValue lo = i < m.lo_data.size() ? TapeValue::constant(m.lo_data[i]) : TapeValue::constant(nom.value);
    TapeValue& d = s.delta[i];
    // An untouched delta is replaced by the increment, which spares an addition to 0.0.
    auto add_to_delta = [&](TapeValue inc) { d = (d.is_const() && d.value == 0.0) ? inc : o.add(inc, d); };
    if (m.interp == HistoSysInterp::Code2) {
      // With nom = 10, hi = 13, lo = 9: alpha = 1 gives sym 1 and asym 2, so +3 = hi - nom; alpha
      // = -1 gives 1 - 2 = -1 = lo - nom.
      const TapeValue sym = o.mul(o.sub(o.mul(o.add(hi, lo), half), nom), k);
      const TapeValue asym = o.mul(o.mul(o.sub(hi, lo), half), alpha);
      add_to_delta(o.add(sym, asym));
    } else if (code4p_inside) {
      const TapeValue u = o.sub(hi, nom), dn = o.sub(nom, lo);
      const TapeValue lin = o.mul(o.mul(o.add(u, dn), half), alpha);
      const TapeValue poly = o.mul(o.mul(o.sub(u, dn), TapeValue::constant(0.0625)), p);
      d = o.add(o.add(d, lin), poly);
    } else {
      add_to_delta(o.mul(up ? o.sub(hi, nom) : o.sub(nom, lo), alpha));
    }
  }
  return {};
}

namespace {

double histosys_dalpha(const ModelModifier::HistoSys& m, double alpha, double nom, double hi, double lo) {
  switch (m.interp) {
    case HistoSysInterp::Code0:
      return alpha >= 0.0 ? hi - nom : nom - lo;
    case HistoSysInterp::Code2: {
      // The slope of k: 2 alpha inside reaches +-2 at the ends, so the derivative has no jump at
      // +-1.
      const double dk = alpha > 1.0 ? 2.0 : (alpha < -1.0 ? -2.0 : alpha + alpha);
      return ((hi + lo) * 0.5 - nom) * dk + (hi - lo) * 0.5;
    }
    case HistoSysInterp::Code4p: {
      if (alpha > 1.0) return hi - nom;
      if (alpha < -1.0) return nom - lo;
      const double u = hi - nom, d = nom - lo;
      const double a2 = alpha * alpha;
      // P'(alpha) = 18 alpha^5 - 40 alpha^3 + 30 alpha. At alpha = 1 it is 8, which makes the
      // result u, the slope used above 1.
      const double dp = alpha * (a2 * (a2 * 18.0 - 40.0) + 30.0);
      return (u + d) * 0.5 + (u - d) * 0.0625 * dp;
    }
  }
  return 0.0;
}

// The shift is linear in nom, so this derivative depends on alpha alone and one value serves every
// bin.
double histosys_dnom(const ModelModifier::HistoSys& m, double alpha) {
  switch (m.interp) {
    case HistoSysInterp::Code0:
      return -alpha * (alpha >= 0.0 ? 1.0 : -1.0);
    case HistoSysInterp::Code2:
      return -compute::histosys_code2_k(alpha);
    case HistoSysInterp::Code4p:
      if (alpha > 1.0) return -alpha;
      if (alpha < -1.0) return alpha;
      // nom enters as -2 nom / 16 times P; at alpha = 1 this is -0.125 * 8 = -1, equal to -alpha.
      return -0.125 * compute::histosys_code4p_poly(alpha);
  }
  return 0.0;
}

}  // namespace

double histosys_adjoint(const ModelModifier::HistoSys& m, double alpha, std::span<const double> base,
                        const double* adj_delta, std::size_t n, const compute::ChosenDalphaSums& sums) {
  double acc = 0.0;
  // Longer templates qualify too, since the spans are cut to n below; base must hold at least n
  // entries.
  const bool full = m.hi_data.size() >= n && m.lo_data.size() >= n;
  const bool linear =
      m.interp == HistoSysInterp::Code0 || (m.interp == HistoSysInterp::Code4p && (alpha > 1.0 || alpha < -1.0));
  const bool up = m.interp == HistoSysInterp::Code0 ? alpha >= 0.0 : alpha > 1.0;
  if (full && (linear || m.interp == HistoSysInterp::Code4p)) {
    // The terms through the vector kernels, summed in bin order.
    // Linear: d/dalpha is hi - nom on the upper side, nom - lo = -(lo - nom)
    // on the lower. Code4p inside [-1, 1]: (hi - lo) / 2 + (hi - 2 nom + lo)
    // / 16 * P'(alpha).
    const std::span<const double> w(adj_delta, n);
    if (linear) {
      const std::span<const double> side = up ? std::span<const double>(m.hi_data) : std::span<const double>(m.lo_data);
      acc = sums.linear(w, side.first(n), base.first(n), up ? 1.0 : -1.0);
    } else {
      const double a2 = alpha * alpha;
      const double dp = alpha * (a2 * (a2 * 18.0 - 40.0) + 30.0);
      acc = sums.code4p(w, std::span<const double>(m.lo_data).first(n), base.first(n),
                        std::span<const double>(m.hi_data).first(n), dp);
    }
  } else {
    // Code2 comes here even with full templates, along with any kind whose hi or lo is too short.
    for (std::size_t i = 0; i < n; ++i) {
      const double nom = base[i];
      const double hi = i < m.hi_data.size() ? m.hi_data[i] : nom;
      const double lo = i < m.lo_data.size() ? m.lo_data[i] : nom;
      acc = acc + adj_delta[i] * histosys_dalpha(m, alpha, nom, hi, lo);
    }
  }
  return acc;
}

// Adds to adj_base, so its n entries must be initialised beforehand and several modifiers can
// accumulate in it.
void histosys_base_adjoint(const ModelModifier::HistoSys& m, double alpha, const double* adj_delta, std::size_t n,
                           double* adj_base) {
  const double dnom = histosys_dnom(m, alpha);
  for (std::size_t i = 0; i < n; ++i) adj_base[i] = adj_base[i] + adj_delta[i] * dnom;
}

}  // namespace qx::model::detail
