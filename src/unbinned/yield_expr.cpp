// Evaluation and index checks of the process yields.
#include "unbinned/yield_expr.hpp"

#include <cmath>

#include "core/format_message.hpp"
#include "unbinned/invalid.hpp"

namespace qx::unbinned {

using core::CoreError;
using core::CoreResult;
using core::fail;
using core::format_message;

namespace {

// The smallest positive normal double: the factor a WeightSys modifier
// counts when its interpolation reaches zero or below.
constexpr double kYieldExprMinNormal = 2.2250738585072014e-308;

// "finite and >= 0", negative zero included.
bool finite_non_negative(double v) { return std::isfinite(v) && v >= 0.0; }

// One modifier's multiplier together with its slope relative to that multiplier. Because m is
// already divided by f, eval can form the derivative in alpha as m times the final yield, without
// dividing the other factors back out.
struct Factor {
  double f = 1.0;
  double m = 0.0;        // (d f / d alpha) / f
  bool has_term = true;  // false when the factor was floored
};

// Checks lo and hi before the index and alpha, so the logarithms get positive arguments and p is
// not read past its end. The kind only changes the formula and the name in the messages; both
// kinds share these preconditions.
CoreResult<Factor> modifier_factor(const RateModifier& mod, std::span<const double> p) {
  const bool norm = mod.kind == RateModifier::Kind::NormSys;
  const char* name = norm ? "NormSys" : "WeightSys";
  if (!(std::isfinite(mod.lo) && mod.lo > 0.0 && std::isfinite(mod.hi) && mod.hi > 0.0)) {
    return invalid(format_message("{} requires finite lo/hi > 0, got lo={}, hi={}", name, mod.lo, mod.hi));
  }
  if (mod.alpha_index >= p.size()) {
    return invalid(format_message("{} alpha_index out of range: {}", name, mod.alpha_index));
  }
  const double alpha = p[mod.alpha_index];
  if (!std::isfinite(alpha)) {
    return invalid(format_message("{} requires finite alpha, got {} at index {}", name, alpha, mod.alpha_index));
  }
  Factor out;
  if (norm) {
    // The factor is hi^alpha on this side and lo^(-alpha) on the other, so the pieces meet at 1.
    // An alpha of exactly 0 takes this branch and gets the slope log(hi), even where lo is not
    // 1/hi.
    if (alpha >= 0.0) {
      out.m = std::log(mod.hi);
      out.f = std::exp(alpha * out.m);
    } else {
      // The minus sign comes from differentiating -alpha * log(lo): with lo = 0.9 and alpha = -1
      // the factor is 0.9 and m is about +0.105.
      out.m = -std::log(mod.lo);
      out.f = std::exp(-alpha * std::log(mod.lo));
    }
  } else {
    auto interp = histosys_interpolate(alpha, mod.lo, 1.0, mod.hi, mod.interp_code);
    if (!interp) return fail(interp.error());
    out.f = interp->value;
    // The floor has to come before the division by out.f below, which could otherwise divide by
    // zero. The floored factor stays positive but no longer varies with alpha, so it carries no
    // derivative term. A non-finite value skips this branch and is rejected by the check further
    // down.
    if (std::isfinite(out.f) && out.f <= 0.0) {
      out.f = kYieldExprMinNormal;
      out.has_term = false;
      return out;
    }
    out.m = interp->derivative / out.f;
  }
  if (!std::isfinite(out.f)) {
    return invalid(format_message("{} factor overflow/NaN: alpha={}, lo={}, hi={}", name, alpha, mod.lo, mod.hi));
  }
  return out;
}

}  // namespace

// Code0 only fills the field here, since modifier_factor reads interp_code for WeightSys alone.
RateModifier RateModifier::norm_sys(std::uint64_t alpha_index, double lo, double hi) {
  return RateModifier{Kind::NormSys, alpha_index, lo, hi, InterpCode::Code0};
}

RateModifier RateModifier::weight_sys(std::uint64_t alpha_index, double lo, double hi, InterpCode code) {
  return RateModifier{Kind::WeightSys, alpha_index, lo, hi, code};
}

YieldExpr YieldExpr::modified(YieldExpr inner, std::vector<RateModifier> modifiers) {
  return YieldExpr(Modified{std::make_shared<const YieldExpr>(std::move(inner)), std::move(modifiers)});
}

CoreResult<double> YieldExpr::eval(std::span<const double> p, std::vector<DerivativeTerm>& terms) const {
  if (const auto* f = std::get_if<Fixed>(&v_)) {
    if (!finite_non_negative(f->value))
      return invalid(format_message("fixed yield must be finite and >=0, got {}", f->value));
    return f->value;
  }
  if (const auto* par = std::get_if<Parameter>(&v_)) {
    if (par->index >= p.size()) return invalid(format_message("yield parameter index out of range: {}", par->index));
    const double v = p[par->index];
    if (!finite_non_negative(v)) {
      return invalid(format_message("yield parameter must be finite and >=0, got {} at index {}", v, par->index));
    }
    terms.emplace_back(par->index, 1.0);
    return v;
  }
  if (const auto* sc = std::get_if<Scaled>(&v_)) {
    if (!finite_non_negative(sc->base_yield)) {
      return invalid(format_message("base_yield must be finite and >=0, got {}", sc->base_yield));
    }
    if (sc->scale_index >= p.size()) return invalid(format_message("scale_index out of range: {}", sc->scale_index));
    const double s = p[sc->scale_index];
    if (!finite_non_negative(s)) {
      return invalid(format_message("scale parameter must be finite and >=0, got {} at index {}", s, sc->scale_index));
    }
    terms.emplace_back(sc->scale_index, sc->base_yield);
    return s * sc->base_yield;
  }
  const auto& mod = std::get<Modified>(v_);
  // Inner and modifier terms gather in local lists and reach the caller only after the final check
  // on nu. Appending them earlier would leave partial terms behind when a later modifier fails.
  std::vector<DerivativeTerm> inner_terms;
  auto nu0 = mod.inner->eval(p, inner_terms);
  if (!nu0) return nu0;
  double factor = 1.0;
  std::vector<DerivativeTerm> modifier_terms;
  for (const RateModifier& m : mod.modifiers) {
    auto f = modifier_factor(m, p);
    if (!f) return fail(f.error());
    factor = factor * f->f;
    if (f->has_term && f->m != 0.0) modifier_terms.emplace_back(m.alpha_index, f->m);
  }
  const double nu = *nu0 * factor;
  if (!finite_non_negative(nu)) {
    return invalid(
        format_message("modified yield is not finite / negative: base={}, factor={} => nu={}", *nu0, factor, nu));
  }
  // The product rule, in two parts. A Scaled inner yield with base 50 and scale 2 gives 100; a
  // NormSys with hi = 1.1 at alpha = 1 makes factor 1.1 and nu 110. The scale then gets 50 * 1.1 =
  // 55, and alpha gets 0.0953 * 110, about 10.5.
  for (const auto& [k, d] : inner_terms) terms.emplace_back(k, d * factor);
  for (const auto& [k, m] : modifier_terms) terms.emplace_back(k, m * nu);
  return nu;
}

CoreResult<void> check_yield_indices(const YieldExpr& yield, std::uint64_t n) {
  const auto& v = yield.variant();
  if (const auto* par = std::get_if<YieldExpr::Parameter>(&v)) {
    if (par->index >= n) return invalid(format_message("yield parameter index out of range: {} >= {}", par->index, n));
    return {};
  }
  if (const auto* sc = std::get_if<YieldExpr::Scaled>(&v)) {
    if (sc->scale_index >= n) {
      return invalid(format_message("yield scale_index out of range: {} >= {}", sc->scale_index, n));
    }
    return {};
  }
  if (const auto* mod = std::get_if<YieldExpr::Modified>(&v)) {
    // Recurses through nested Modified yields until it reaches another kind; a Fixed yield has no
    // index and falls through to success.
    if (auto r = check_yield_indices(*mod->inner, n); !r) return r;
    for (const RateModifier& m : mod->modifiers) {
      if (m.alpha_index >= n) {
        return invalid(format_message("rate modifier alpha_index out of range: {} >= {}", m.alpha_index, n));
      }
    }
  }
  return {};
}

}  // namespace qx::unbinned
