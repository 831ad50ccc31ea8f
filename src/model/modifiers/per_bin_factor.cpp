// ShapeSys, ShapeFactor and StatError: scale bin i by the parameter of entry
// i. Entries at or beyond the sample length are neither checked nor used.
// In the reverse pass each parameter takes its bin's adjoint times the factor
// before it.
#include <algorithm>
#include <cstdint>

#include "model/modifiers/modifiers.hpp"

namespace qx::model::detail {

core::CoreResult<void> apply_per_bin(std::span<const std::size_t> indices, std::string_view what, SampleEval& s) {
  const std::size_t n = std::min(indices.size(), s.factor.size());
  if (n == 0) return {};
  double* factor = s.factor.data();
  const double* params = s.params.data();
  const std::size_t np = s.params.size();
  if (!s.factor_live) {
    // First per-bin factor: every bin holds the uniform value until now.
    std::fill(factor + n, factor + s.factor.size(), s.factor_scalar);
    const double u = s.factor_scalar;
    for (std::size_t i = 0; i < n; ++i) {
      const std::size_t k = indices[i];
      if (k >= np) return core::fail(index_error(what, k, np));
      factor[i] = params[k] * u;
    }
    s.factor_live = true;
    return {};
  }
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t k = indices[i];
    if (k >= np) return core::fail(index_error(what, k, np));
    factor[i] = params[k] * factor[i];
  }
  return {};
}

core::CoreResult<void> record_per_bin(std::span<const std::size_t> indices, std::string_view what, SampleRecord& s) {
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

namespace {

// grad[index_i] += adj_i * before_i (before_i = u when `before` is null),
// then adj_i *= params[index_i]; the additions also go to the trail when
// there is one, and with kCheck every index is looked up in `pending`
// (separate instantiations, so the plain loop tests nothing per bin).
// Returns whether an index was pending.
template <bool kTrail, bool kCheck>
bool per_bin_loop(std::span<const std::size_t> indices, const double* before, double u, std::span<const double> params,
                  std::span<double> grad, std::span<double> adj_factor, GradientAdds* trail,
                  const std::uint8_t* pending) {
  const std::size_t m = std::min(indices.size(), adj_factor.size());
  double* adj = adj_factor.data();
  unsigned hit = 0;
  for (std::size_t i = 0; i < m; ++i) {
    const std::size_t idx = indices[i];
    if constexpr (kCheck) hit |= pending[idx];
    const double add = adj[i] * (before ? before[i] : u);
    grad[idx] += add;
    if constexpr (kTrail) trail->emplace_back(idx, add);
    adj[i] = adj[i] * params[idx];
  }
  return hit != 0;
}

template <bool kCheck>
bool per_bin_dispatch(std::span<const std::size_t> indices, const double* before, double u,
                      std::span<const double> params, std::span<double> grad, std::span<double> adj_factor,
                      GradientAdds* trail, const std::uint8_t* pending) {
  if (trail) return per_bin_loop<true, kCheck>(indices, before, u, params, grad, adj_factor, trail, pending);
  return per_bin_loop<false, kCheck>(indices, before, u, params, grad, adj_factor, nullptr, pending);
}

// The uniform form: the sum of the scaled adjoints is formed in the same
// loop (bin order, from 0.0), so its chain of additions runs alongside the
// per-bin work instead of after it.
template <bool kTrail>
double per_bin_uniform_loop(std::span<const std::size_t> indices, double u, std::span<const double> params,
                            std::span<double> grad, std::span<double> adj_factor, GradientAdds* trail) {
  const std::size_t len = adj_factor.size();
  const std::size_t m = std::min(indices.size(), len);
  double* adj = adj_factor.data();
  double s = 0.0;
  for (std::size_t i = 0; i < m; ++i) {
    const std::size_t idx = indices[i];
    const double ai = adj[i];  // read once: grad may share storage as far as the compiler knows
    const double add = ai * u;
    grad[idx] += add;
    if constexpr (kTrail) trail->emplace_back(idx, add);
    const double a = ai * params[idx];
    adj[i] = a;
    s = s + a;
  }
  for (std::size_t i = m; i < len; ++i) s = s + adj[i];
  return s;
}

}  // namespace

bool per_bin_adjoint(std::span<const std::size_t> indices, const double* before, std::span<const double> params,
                     std::span<double> grad, std::span<double> adj_factor, GradientAdds* trail,
                     const std::uint8_t* pending) {
  if (pending) return per_bin_dispatch<true>(indices, before, 0.0, params, grad, adj_factor, trail, pending);
  return per_bin_dispatch<false>(indices, before, 0.0, params, grad, adj_factor, trail, nullptr);
}

double per_bin_adjoint_uniform_from(std::span<const std::size_t> indices, double u, std::span<const double> params,
                                    std::span<double> grad, const double* g, const double* bd) {
  double s = 0.0;
  for (std::size_t i = 0; i < indices.size(); ++i) {
    const std::size_t idx = indices[i];
    const double ai = g[i] * bd[i];
    grad[idx] += ai * u;
    s = s + ai * params[idx];
  }
  return s;
}

bool per_bin_adjoint_scatter(std::span<const std::size_t> indices, double u, std::span<const double> params,
                             std::span<double> grad, std::span<double> adj_factor, GradientAdds* trail,
                             const std::uint8_t* pending) {
  if (pending) return per_bin_dispatch<true>(indices, nullptr, u, params, grad, adj_factor, trail, pending);
  return per_bin_dispatch<false>(indices, nullptr, u, params, grad, adj_factor, trail, nullptr);
}

double per_bin_adjoint_uniform(std::span<const std::size_t> indices, double u, std::span<const double> params,
                               std::span<double> grad, std::span<double> adj_factor, GradientAdds* trail) {
  if (trail) return per_bin_uniform_loop<true>(indices, u, params, grad, adj_factor, trail);
  return per_bin_uniform_loop<false>(indices, u, params, grad, adj_factor, nullptr);
}

}  // namespace qx::model::detail
