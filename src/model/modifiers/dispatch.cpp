// Dispatch of the modifier appliers over the model modifier variant.
#include <variant>
#include "core/format_message.hpp"

#include "model/modifiers/modifiers.hpp"

namespace qx::model::detail {

core::CoreError index_error(std::string_view what, std::size_t idx, std::size_t len) {
  return core::CoreError::validation(core::format_message("{} index out of range: idx={} len={}", what, idx, len));
}

core::CoreResult<void> apply_modifier(const ModelModifier& m, SampleEval& s) {
  using M = ModelModifier;
  return std::visit(
      [&](const auto& v) -> core::CoreResult<void> {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, M::NormFactor> || std::is_same_v<T, M::Lumi>)
          return apply_scale(v, s);
        else if constexpr (std::is_same_v<T, M::ShapeSys>)
          return apply_per_bin(v.param_indices, "ShapeSys gamma", s);
        else if constexpr (std::is_same_v<T, M::ShapeFactor>)
          return apply_per_bin(v.param_indices, "ShapeFactor gamma", s);
        else if constexpr (std::is_same_v<T, M::StatError>)
          return apply_per_bin(v.param_indices, "StatError gamma", s);
        else if constexpr (std::is_same_v<T, M::NormSys>)
          return apply_normsys(v, s);
        else if constexpr (std::is_same_v<T, M::HistoSys>)
          return apply_histosys(v, s);
        else
          return {};  // TemplateMorphing: consumed by the base
      },
      m.value);
}

core::CoreResult<void> record_modifier(const ModelModifier& m, SampleRecord& s) {
  using M = ModelModifier;
  return std::visit(
      [&](const auto& v) -> core::CoreResult<void> {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, M::NormFactor> || std::is_same_v<T, M::Lumi>)
          return record_scale(v, s);
        else if constexpr (std::is_same_v<T, M::ShapeSys>)
          return record_per_bin(v.param_indices, "ShapeSys gamma", s);
        else if constexpr (std::is_same_v<T, M::ShapeFactor>)
          return record_per_bin(v.param_indices, "ShapeFactor gamma", s);
        else if constexpr (std::is_same_v<T, M::StatError>)
          return record_per_bin(v.param_indices, "StatError gamma", s);
        else if constexpr (std::is_same_v<T, M::NormSys>)
          return record_normsys(v, s);
        else if constexpr (std::is_same_v<T, M::HistoSys>)
          return record_histosys(v, s);
        else
          return {};
      },
      m.value);
}

}  // namespace qx::model::detail
