// Weight morphing and the kernel log-sum-exp of the morphing kernel densities.
#include "unbinned/pdf/kernel_mixture.hpp"

#include <algorithm>
#include <cmath>

#include "unbinned/message.hpp"
#include "unbinned/pdf/common.hpp"

namespace qx::unbinned::pdf::detail {

using core::CoreError;
using core::CoreResult;
using core::fail;
using unbinned::detail::msg;

CoreResult<MorphedWeights> morph_kernel_weights(std::string_view type, std::span<const double> params,
                                                std::span<const double> nominal,
                                                std::span<const KdeWeightSystematic> systematics,
                                                std::span<const double> log_norm) {
  const std::size_t n = nominal.size();
  const std::size_t p = systematics.size();
  MorphedWeights out;
  out.weights.resize(n);
  out.log_terms.resize(n);
  out.dlog_weights.assign(n * p, 0.0);  // holds d w_j first, d ln w_j at the end
  for (std::size_t j = 0; j < n; ++j) {
    double w = nominal[j];
    for (std::size_t k = 0; k < p; ++k) {
      const KdeWeightSystematic& sys = systematics[k];
      auto v = histosys_interpolate(params[k], sys.down[j], nominal[j], sys.up[j], sys.interp);
      if (!v) return fail(v.error());
      w += v->value - nominal[j];
      out.dlog_weights[j * p + k] = v->derivative;
    }
    if (!std::isfinite(w)) {
      return fail(CoreError::validation(msg("{} interpolated weight is not finite (kernel {})", type, j)));
    }
    if (w <= 0.0) {
      w = kMinNormal;
      std::fill_n(out.dlog_weights.begin() + static_cast<std::ptrdiff_t>(j * p), p, 0.0);
    }
    out.weights[j] = w;
    out.log_terms[j] = log_norm.empty() ? std::log(w) : std::log(w) + log_norm[j];
  }
  double sum = -0.0;
  for (double w : out.weights) sum += w;
  if (!(sum > 0.0 && std::isfinite(sum))) {
    return fail(CoreError::validation(msg("{} requires sum(weights) > 0 for interpolated weights, got {}", type, sum)));
  }
  out.sum = sum;
  out.log_sum = std::log(sum);
  const double inv_sum = 1.0 / sum;
  out.dlog_sum.assign(p, 0.0);
  for (std::size_t k = 0; k < p; ++k) {
    double d = 0.0;
    for (std::size_t j = 0; j < n; ++j) d += out.dlog_weights[j * p + k];
    out.dlog_sum[k] = d * inv_sum;
  }
  for (std::size_t j = 0; j < n; ++j) {
    const double inv_w = 1.0 / out.weights[j];
    for (std::size_t k = 0; k < p; ++k) out.dlog_weights[j * p + k] *= inv_w;
  }
  return out;
}

CoreResult<KernelSum> kernel_log_sum(std::string_view type, double x, std::span<const double> centers,
                                     std::span<const double> log_terms, double inv_bandwidth) {
  const std::size_t n = centers.size();
  double m = -HUGE_VAL;
  for (std::size_t j = 0; j < n; ++j) m = std::max(m, kernel_term(x, centers[j], log_terms[j], inv_bandwidth));
  if (!std::isfinite(m)) {
    return fail(CoreError::validation(msg("{} failed to compute kernel logsumexp (all -inf)", type)));
  }
  double s = 0.0;
  for (std::size_t j = 0; j < n; ++j) s += std::exp(kernel_term(x, centers[j], log_terms[j], inv_bandwidth) - m);
  if (!(s > 0.0 && std::isfinite(s))) {
    return fail(CoreError::validation(msg("{} kernel sum underflow/NaN for x={}: s_sum={}", type, x, s)));
  }
  return KernelSum{m, s};
}

}  // namespace qx::unbinned::pdf::detail
