// Dispatch of the modifier appliers over the model modifier variant.
#include <variant>

#include "core/format_message.hpp"
#include "core/overloaded.hpp"

#include "model/modifiers/modifiers.hpp"

namespace qx::model::detail {

// Routes one modifier to the code of its kind, in two parallel forms: apply_modifier works on
// plain numbers in a SampleEval, record_modifier builds tape nodes in a SampleRecord. The chosen
// routine's result goes back unchanged, so an index error reaches the caller as a validation
// error, and bins written before the failure stay written. The three per-bin kinds share one
// routine and differ only in the label, as in "StatError gamma index out of range: idx=5 len=3".
core::CoreError index_error(std::string_view what, std::size_t idx, std::size_t len) {
  return core::CoreError::validation(core::format_message("{} index out of range: idx={} len={}", what, idx, len));
}

// Both visits name every kind: a kind added to ModelModifier::Variant without
// an overload here does not compile.
core::CoreResult<void> apply_modifier(const ModelModifier& m, SampleEval& s) {
  using M = ModelModifier;
  using R = core::CoreResult<void>;
  return std::visit(core::Overloaded{
                        [&](const M::NormFactor& v) -> R { return apply_scale(v, s); },
                        [&](const M::NormSys& v) -> R { return apply_normsys(v, s); },
                        [&](const M::HistoSys& v) -> R { return apply_histosys(v, s); },
                        [&](const M::ShapeSys& v) -> R { return apply_per_bin(v.param_indices, "ShapeSys gamma", s); },
                        [&](const M::ShapeFactor& v) -> R {
                          // Only the index list is handed on; entry i names the parameter that
                          // multiplies bin i.
                          return apply_per_bin(v.param_indices, "ShapeFactor gamma", s);
                        },
                        [&](const M::StatError& v) -> R {
                          return apply_per_bin(v.param_indices, "StatError gamma", s);
                        },
                        [&](const M::Lumi& v) -> R { return apply_scale(v, s); },
                        [](const M::TemplateMorphing&) -> R { return {}; },  // consumed by the base
                    },
                    m.value);
}

// Follows apply_modifier case by case, so that the gradient belongs to the same function as the
// plain value; a change of routing has to be made in both.
core::CoreResult<void> record_modifier(const ModelModifier& m, SampleRecord& s) {
  using M = ModelModifier;
  using R = core::CoreResult<void>;
  // HistoSys adds to s.delta while the other active kinds multiply s.factor, so a HistoSys may
  // come before or after a scale without changing either accumulator's content.
  return std::visit(core::Overloaded{
                        [&](const M::NormFactor& v) -> R { return record_scale(v, s); },
                        [&](const M::NormSys& v) -> R { return record_normsys(v, s); },
                        [&](const M::HistoSys& v) -> R { return record_histosys(v, s); },
                        [&](const M::ShapeSys& v) -> R { return record_per_bin(v.param_indices, "ShapeSys gamma", s); },
                        [&](const M::ShapeFactor& v) -> R {
                          return record_per_bin(v.param_indices, "ShapeFactor gamma", s);
                        },
                        [&](const M::StatError& v) -> R {
                          return record_per_bin(v.param_indices, "StatError gamma", s);
                        },
                        [&](const M::Lumi& v) -> R { return record_scale(v, s); },
                        [](const M::TemplateMorphing&) -> R { return {}; },  // consumed by the base
                    },
                    m.value);
}

}  // namespace qx::model::detail
