// The model modifiers, one file per kind holding all of its pieces: the
// applier on plain numbers (expected data, the fused and direct NLL), the
// recorder on the tape (gradient) and its derivative in the specialised
// reverse pass. apply_modifier and record_modifier dispatch over the variant.
// Building a modifier from its workspace entry is the bridge's job
// (translate/pyhf/model_build.cpp). Internal to the model.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "model/model_data.hpp"
#include "model/tape_value.hpp"

namespace qx::compute {
struct ChosenDalphaSums;
}

namespace qx::model::detail {

// One sample being evaluated: base values and the delta and factor
// accumulators (buffers of the sample length). The accumulators start
// implicit: delta all 0.0 until a HistoSys needs the array, factor one
// uniform value (1.0, times every scalar factor so far) until a per-bin
// factor needs the array. Every element of a uniform factor holds the same
// value, so scaling the scalar is the per-element arithmetic exactly.
struct SampleEval {
  std::span<const double> params;
  std::span<const ModelParameter> parameters;  // for the NormSys constraint kind
  std::span<const double> base;
  std::span<double> delta;
  std::span<double> factor;
  bool delta_live = false;
  bool factor_live = false;
  double factor_scalar = 1.0;

  // factor_i := factor_i * v for every bin.
  void scale(double v);
  // The delta array, zero-filled on first use.
  std::span<double> delta_array() {
    if (!delta_live) {
      std::fill(delta.begin(), delta.end(), 0.0);
      delta_live = true;
    }
    return delta;
  }
  // The factor array, filled with the uniform value on first use.
  std::span<double> factor_array() {
    if (!factor_live) {
      std::fill(factor.begin(), factor.end(), factor_scalar);
      factor_live = true;
    }
    return factor;
  }
  double base_plus_delta(std::size_t i) const { return delta_live ? base[i] + delta[i] : base[i]; }
  double factor_at(std::size_t i) const { return factor_live ? factor[i] : factor_scalar; }
};

// One sample being recorded on the tape; delta and factor hold constants
// 0.0 and 1.0 until a modifier touches them.
struct SampleRecord {
  TapeOps& ops;
  std::span<const std::size_t> inputs;  // the parameters' input nodes
  std::span<const ModelParameter> parameters;
  std::span<const TapeValue> base;
  std::span<TapeValue> delta;
  std::span<TapeValue> factor;
};

// "<Kind> param index out of range: idx={} len={}" and the gamma form.
core::CoreError index_error(std::string_view what, std::size_t idx, std::size_t len);

core::CoreResult<void> apply_modifier(const ModelModifier& m, SampleEval& s);

// A NormFactor or Lumi on a uniform factor, applied in place (the applier's
// arithmetic without its call): true when `m` was one of those, its index in
// range and the factor uniform; otherwise nothing is done and apply_modifier
// takes the modifier.
inline bool scale_uniform(const ModelModifier& m, SampleEval& s) {
  if (s.factor_live) return false;
  const std::size_t* index = nullptr;
  if (const auto* v = m.get_if<ModelModifier::NormFactor>())
    index = &v->param_index;
  else if (const auto* v = m.get_if<ModelModifier::Lumi>())
    index = &v->param_index;
  if (index == nullptr || *index >= s.params.size()) return false;
  s.factor_scalar = s.factor_scalar * s.params[*index];
  return true;
}
core::CoreResult<void> record_modifier(const ModelModifier& m, SampleRecord& s);

// Per kind (one file each).
core::CoreResult<void> apply_scale(const ModelModifier::NormFactor& m, SampleEval& s);
core::CoreResult<void> apply_scale(const ModelModifier::Lumi& m, SampleEval& s);
core::CoreResult<void> record_scale(const ModelModifier::NormFactor& m, SampleRecord& s);
core::CoreResult<void> record_scale(const ModelModifier::Lumi& m, SampleRecord& s);
core::CoreResult<void> apply_per_bin(std::span<const std::size_t> indices, std::string_view what, SampleEval& s);
core::CoreResult<void> record_per_bin(std::span<const std::size_t> indices, std::string_view what, SampleRecord& s);
core::CoreResult<void> apply_normsys(const ModelModifier::NormSys& m, SampleEval& s);
core::CoreResult<void> record_normsys(const ModelModifier::NormSys& m, SampleRecord& s);
core::CoreResult<void> apply_histosys(const ModelModifier::HistoSys& m, SampleEval& s);
core::CoreResult<void> record_histosys(const ModelModifier::HistoSys& m, SampleRecord& s);

// Template morphing: the first TemplateMorphing modifier of a sample, or null.
const ModelModifier::TemplateMorphing* find_morphing(const ModelSample& sample);
// Base by Horner's rule into `out` (resized to the sample length).
core::CoreResult<void> morph_base(const ModelModifier::TemplateMorphing& m, std::size_t len,
                                  std::span<const double> params, std::vector<double>& out);
core::CoreResult<void> record_morph_base(const ModelModifier::TemplateMorphing& m, std::size_t len, TapeOps& ops,
                                         std::span<const std::size_t> inputs, std::vector<TapeValue>& out);

// ---- the reverse pass (model/reverse_pass.cpp): each kind's derivative.
// `adj_*` are the adjoints of the NLL with respect to the sample's factor,
// its delta (base + delta) and its base, over the first n bins; sums run in
// bin order.

// A scalar factor at params with its derivative in its parameter.
struct ScalarFactor {
  std::size_t param_index = 0;
  double value = 0.0;
  double derivative = 1.0;
};
// NormFactor and Lumi: the parameter itself.
inline ScalarFactor scale_factor(std::size_t param_index, std::span<const double> params) {
  return ScalarFactor{param_index, params[param_index], 1.0};
}
// NormSys: the interpolated factor at the parameter's alpha, chained through
// d alpha / d parameter for Gamma and LogNormal parameters.
ScalarFactor normsys_scalar_factor(const ModelModifier::NormSys& m, std::span<const double> params,
                                   std::span<const ModelParameter> parameters);

// Per-bin factors (ShapeSys, ShapeFactor, StatError) over the first
// min(indices, len) bins: grad[index_i] += adj_i * before_i, then adj_i is
// scaled by the factor. The uniform form, with every before_i = u, also
// returns the sum of all adj (the carried sum of the scalar factors before);
// the scatter form is the uniform one without that sum. With `trail`, every
// addition to grad is also appended to it as (index, amount), in order.
// With `pending` (one flag per parameter), per_bin_adjoint and the scatter
// form return whether any index they added to is flagged.
using GradientAdds = std::vector<std::pair<std::size_t, double>>;
bool per_bin_adjoint(std::span<const std::size_t> indices, const double* before, std::span<const double> params,
                     std::span<double> grad, std::span<double> adj_factor, GradientAdds* trail = nullptr,
                     const std::uint8_t* pending = nullptr);
double per_bin_adjoint_uniform(std::span<const std::size_t> indices, double u, std::span<const double> params,
                               std::span<double> grad, std::span<double> adj_factor, GradientAdds* trail = nullptr);
// The uniform form over adjoints not yet formed: adj_i = g_i * bd_i for
// every entry of `indices` (the sample length); the same additions to grad
// and the same sum as per_bin_adjoint_uniform over those adjoints, which are
// not stored.
double per_bin_adjoint_uniform_from(std::span<const std::size_t> indices, double u, std::span<const double> params,
                                    std::span<double> grad, const double* g, const double* bd);
bool per_bin_adjoint_scatter(std::span<const std::size_t> indices, double u, std::span<const double> params,
                             std::span<double> grad, std::span<double> adj_factor, GradientAdds* trail,
                             const std::uint8_t* pending);

// HistoSys: d NLL / d alpha, the sum of adj_delta_i * d delta_i / d alpha.
// The bin sums go through `sums`.
double histosys_adjoint(const ModelModifier::HistoSys& m, double alpha, std::span<const double> base,
                        const double* adj_delta, std::size_t n, const compute::ChosenDalphaSums& sums);
// HistoSys over a morphed base: adj_base_i += adj_delta_i * d delta_i / d base_i.
void histosys_base_adjoint(const ModelModifier::HistoSys& m, double alpha, const double* adj_delta, std::size_t n,
                           double* adj_base);

// TemplateMorphing: d NLL / d t, the sum of adj_base_i times the derivative
// of bin i's Horner polynomial at t.
double morph_base_adjoint(const ModelModifier::TemplateMorphing& m, double t, const double* adj_base, std::size_t n);

}  // namespace qx::model::detail
