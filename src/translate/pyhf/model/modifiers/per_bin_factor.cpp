// ShapeSys, ShapeFactor and StatError: scale bin i by the parameter of entry
// i. Entries at or beyond the sample length are neither checked nor used.
#include <algorithm>

#include "translate/pyhf/model/modifiers/modifiers.hpp"

namespace qx::translate::pyhf::detail {

core::CoreResult<void> apply_per_bin(std::span<const std::size_t> indices, std::string_view what, SampleEval& s) {
  const std::size_t n = std::min(indices.size(), s.factor.size());
  if (n == 0) return {};
  std::span<double> factor = s.factor_array();
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t k = indices[i];
    if (k >= s.params.size()) return core::fail(index_error(what, k, s.params.size()));
    factor[i] = s.params[k] * factor[i];
  }
  return {};
}

core::CoreResult<void> record_per_bin(std::span<const std::size_t> indices, std::string_view what,
                                      SampleRecord& s) {
  const std::size_t n = std::min(indices.size(), s.factor.size());
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t k = indices[i];
    if (k >= s.inputs.size()) return core::fail(index_error(what, k, s.inputs.size()));
    const TapeValue g = s.ops.wrap(s.inputs[k]);
    TapeValue& f = s.factor[i];
    f = (f.is_const() && f.value == 1.0) ? g : s.ops.mul(g, f);
  }
  return {};
}

}  // namespace qx::translate::pyhf::detail
