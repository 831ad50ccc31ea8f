// Yields of the specification: parameter names become indices, rate
// modifiers become RateModifier entries, and the yield factors of weight
// systematics are appended after the document's modifiers.
#include "core/format_message.hpp"
#include "unbinned/spec/compile_steps.hpp"

namespace qx::unbinned::spec::detail {

using core::format_message;

// Turns each modifier's parameter name into an index and keeps the document's order. The first
// unknown name ends the call with a message that names the process, so no partly compiled list
// gets out.
CompileResult<YieldExpr> compile_rate_modifiers(const CompileContext& ctx, std::string_view process, YieldExpr base,
                                                const std::vector<RateModifierSpec>& modifiers) {
  if (modifiers.empty()) return base;
  std::vector<RateModifier> compiled;
  for (const RateModifierSpec& m : modifiers) {
    const bool norm = m.kind == RateModifierSpec::Kind::NormSys;
    const auto index = ctx.find_parameter(m.param);
    if (!index) {
      return compile_fail(format_message("process '{}' references unknown {} nuisance parameter '{}'", process,
                                         norm ? "NormSys" : "WeightSys", m.param));
    }
    if (norm) {
      compiled.push_back(RateModifier::norm_sys(*index, m.lo, m.hi));
    } else {
      // Two spellings select Code4p; a missing code and every other text give Code0.
      const bool code4p = m.interp_code && (*m.interp_code == "code4p" || *m.interp_code == "Code4p");
      compiled.push_back(RateModifier::weight_sys(*index, m.lo, m.hi, code4p ? InterpCode::Code4p : InterpCode::Code0));
    }
  }
  return YieldExpr::modified(std::move(base), std::move(compiled));
}

CompileResult<YieldExpr> compile_yield(const CompileContext& ctx, std::string_view process, const YieldSpec& yield,
                                       const std::vector<RateModifier>& extra) {
  // The fixed yield stands unless one of the two branches below replaces it, so a parameter index
  // is looked up just for the kinds that name one.
  YieldExpr base = YieldExpr::fixed(yield.value);
  if (yield.kind == YieldSpec::Kind::Parameter) {
    const auto index = ctx.find_parameter(yield.name);
    if (!index) {
      return compile_fail(format_message("process '{}' references unknown yield parameter '{}'", process, yield.name));
    }
    base = YieldExpr::parameter(*index);
  } else if (yield.kind == YieldSpec::Kind::Scaled) {
    const auto index = ctx.find_parameter(yield.scale);
    if (!index) {
      return compile_fail(format_message("process '{}' references unknown scale parameter '{}'", process, yield.scale));
    }
    base = YieldExpr::scaled(yield.base_yield, *index);
  }
  auto modified = compile_rate_modifiers(ctx, process, std::move(base), yield.modifiers);
  if (!modified) return modified;
  if (extra.empty()) return modified;
  // The extras join the existing list instead of wrapping it in a second Modified, so the result
  // stays one level deep: document modifiers [a, b] with extra [c] give one Modified over the base
  // with [a, b, c].
  if (const auto* m = std::get_if<YieldExpr::Modified>(&modified->variant())) {
    // The list is copied because m is a const view into modified, which still owns it.
    std::vector<RateModifier> all = m->modifiers;
    all.insert(all.end(), extra.begin(), extra.end());
    return YieldExpr::modified(*m->inner, std::move(all));
  }
  // Without document modifiers the base is still plain, and the extras become its whole list.
  return YieldExpr::modified(std::move(*modified), extra);
}

}  // namespace qx::unbinned::spec::detail
