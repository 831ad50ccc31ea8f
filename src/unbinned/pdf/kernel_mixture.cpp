// Weight morphing and the kernel log-sum-exp of the morphing kernel densities.
#include "unbinned/pdf/kernel_mixture.hpp"

#include <algorithm>
#include <cmath>

#include "core/format_message.hpp"
#include "unbinned/pdf/common.hpp"

namespace qx::unbinned::pdf::detail {

using core::CoreError;
using core::CoreResult;
using core::fail;
using core::format_message;

// Checks, morphs, evaluates and samples a mixture of normal kernels, each truncated to one shared
// support. check_kernel_set sets the preconditions the other functions index by: at least one
// centre and as many weights as centres. morph_kernel_weights turns parameters into weights and
// log terms; the log terms go to kernel_log_sum, directly or through mixture_log_prob, while the
// weights go through running_cdf to draw_from_kernels. Log terms hold unnormalised weights, so a
// density is complete after log_sum is subtracted. No state is kept between calls except in the
// caller's generator.
CoreResult<void> check_kernel_set(std::string_view type, std::string_view centers_name, double low, double high,
                                  std::span<const double> centers, std::span<const double> nominal_weights,
                                  double bandwidth) {
  auto refuse = [](std::string text) -> CoreResult<void> { return fail(CoreError::validation(std::move(text))); };
  if (!std::isfinite(low) || !std::isfinite(high) || !(low < high)) {
    return refuse(format_message("{} requires finite support with low < high, got ({}, {})", type, low, high));
  }
  if (!std::isfinite(bandwidth) || !(bandwidth > 0.0)) {
    return refuse(format_message("{} bandwidth must be finite and > 0, got {}", type, bandwidth));
  }
  // The all_of checks below would pass on an empty list, and draw_from_kernels takes
  // centers.size() - 1, which would wrap around at zero.
  if (centers.empty()) return refuse(format_message("{} requires at least one center", type));
  if (nominal_weights.size() != centers.size()) {
    return refuse(format_message("{} nominal_weights length mismatch: expected {}, got {}", type, centers.size(),
                                 nominal_weights.size()));
  }
  // Finiteness is tested before the range so that a NaN centre, which would also fail the range
  // test, gets the message that fits it.
  if (!std::all_of(centers.begin(), centers.end(), [](double c) { return std::isfinite(c); })) {
    return refuse(format_message("{} {} must be finite", type, centers_name));
  }
  if (!std::all_of(centers.begin(), centers.end(), [&](double c) { return c >= low && c <= high; })) {
    return refuse(format_message("{} {} must lie within support [{}, {}]", type, centers_name, low, high));
  }
  if (!std::all_of(nominal_weights.begin(), nominal_weights.end(),
                   [](double w) { return std::isfinite(w) && w >= 0.0; })) {
    return refuse(format_message("{} nominal_weights must be finite and >= 0", type));
  }
  // Adding from -0.0 keeps the sign when every weight is -0.0. This shows in the message alone, as
  // the test refuses either zero. Finite weights can still overflow to infinity here, hence the
  // second half of the test.
  double sum = -0.0;
  for (double w : nominal_weights) sum += w;
  if (!(sum > 0.0 && std::isfinite(sum))) {
    return refuse(format_message("{} requires sum(nominal_weights) > 0, got {}", type, sum));
  }
  return {};
}

// Works kernel by kernel, adding the shift of each systematic to the nominal weight: nominal 2
// with interpolated values 2.5 and 1.8 gives 2 + 0.5 - 0.2 = 2.3. The caller must pass one
// parameter per systematic, templates as long as nominal, and a log_norm that is empty or just as
// long, since none of these lengths is checked here. Derivatives are stored row-major, kernels by
// systematics.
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
    // Has to come before the floor, which would otherwise turn a weight of minus infinity into a
    // valid-looking tiny one.
    if (!std::isfinite(w)) {
      return fail(CoreError::validation(format_message("{} interpolated weight is not finite (kernel {})", type, j)));
    }
    // The floor keeps ln w and 1 / w finite. A floored weight no longer depends on the parameters,
    // so its whole derivative row is cleared.
    if (w <= 0.0) {
      w = kMinNormal;
      std::fill_n(out.dlog_weights.begin() + static_cast<std::ptrdiff_t>(j * p), p, 0.0);
    }
    out.weights[j] = w;
    out.log_terms[j] = log_norm.empty() ? std::log(w) : std::log(w) + log_norm[j];
  }
  // All weights are positive and finite by now, so what this test can still catch is a sum that
  // overflows.
  double sum = -0.0;
  for (double w : out.weights) sum += w;
  if (!(sum > 0.0 && std::isfinite(sum))) {
    return fail(CoreError::validation(
        format_message("{} requires sum(weights) > 0 for interpolated weights, got {}", type, sum)));
  }
  out.sum = sum;
  out.log_sum = std::log(sum);
  const double inv_sum = 1.0 / sum;
  out.dlog_sum.assign(p, 0.0);
  // Must run before the next loop, while dlog_weights still holds d w_j. Weights 1 and 3 with
  // derivatives 0.5 each give (0.5 + 0.5) / 4 = 0.25; afterwards the entries become 0.5 and
  // 0.1667.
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

// Takes the largest term out before exponentiating, so far-away kernels do not underflow together.
// Two terms of -1000 would each give exp = 0, but here max = -1000 and sum = 2, and the caller
// gets -1000 + ln 2. The terms are computed twice instead of being stored, which avoids an
// allocation per event.
CoreResult<KernelSum> kernel_log_sum(std::string_view type, double x, std::span<const double> centers,
                                     std::span<const double> log_terms, double inv_bandwidth) {
  const std::size_t n = centers.size();
  // Starting at minus infinity makes an empty kernel list fail the test below, just like terms
  // that are all minus infinity.
  double m = -HUGE_VAL;
  for (std::size_t j = 0; j < n; ++j) m = std::max(m, kernel_term(x, centers[j], log_terms[j], inv_bandwidth));
  if (!std::isfinite(m)) {
    return fail(CoreError::validation(format_message("{} failed to compute kernel logsumexp (all -inf)", type)));
  }
  double s = 0.0;
  for (std::size_t j = 0; j < n; ++j) s += std::exp(kernel_term(x, centers[j], log_terms[j], inv_bandwidth) - m);
  // The largest term contributes exp(0) = 1. A NaN term is skipped by std::max when the maximum is
  // taken, but it reaches this sum and is refused here.
  if (!(s > 0.0 && std::isfinite(s))) {
    return fail(CoreError::validation(format_message("{} kernel sum underflow/NaN for x={}: s_sum={}", type, x, s)));
  }
  return KernelSum{m, s};
}

// Stops at the first bad event, leaving the entries already written in out. The span out must hold
// at least x.size() values.
CoreResult<void> mixture_log_prob(std::string_view type, std::span<const double> x, std::span<const double> centers,
                                  std::span<const double> log_terms, double inv_bandwidth, double log_sum,
                                  std::span<double> out) {
  for (std::size_t i = 0; i < x.size(); ++i) {
    if (!std::isfinite(x[i])) return fail(CoreError::validation(format_message("{} requires finite x", type)));
    auto ks = kernel_log_sum(type, x[i], centers, log_terms, inv_bandwidth);
    if (!ks) return fail(ks.error());
    out[i] = (ks->max + std::log(ks->sum)) - log_sum;
  }
  return {};
}

// Weights 1 and 3 with total 4 give 0.25 and 1. The list must not be empty, because the last entry
// is written unconditionally.
std::vector<double> running_cdf(std::span<const double> weights, double total) {
  std::vector<double> cdf(weights.size());
  double running = 0.0;
  for (std::size_t j = 0; j < weights.size(); ++j) {
    running += weights[j] / total;
    cdf[j] = running;
  }
  // Rounding can leave the last sum slightly below 1, and a draw above it would then match no
  // kernel.
  cdf.back() = 1.0;
  return cdf;
}

CoreResult<double> truncated_kernel_draw(std::string_view type, double c, double h, double low, double high,
                                         RandomGenerator& rng) {
  const double a = normal_cdf((low - c) / h);
  const double b = normal_cdf((high - c) / h);
  if (!(a < b && std::isfinite(a) && std::isfinite(b))) {
    return fail(CoreError::validation(
        format_message("{} sample kernel has invalid truncated CDF range: Phi(z_low)={}, Phi(z_high)={}", type, a, b)));
  }
  // The quantile is infinite at 0 and 1, so both ends are kept away from them. Two ends in the
  // same far tail can collapse onto one bound, which the next test refuses.
  const double ca = std::min(std::max(a, kCdfLow), kCdfHigh);
  const double cb = std::min(std::max(b, kCdfLow), kCdfHigh);
  if (ca >= cb) {
    return fail(CoreError::validation(
        format_message("{} sample kernel has degenerate truncated CDF range after clamping: [{}, {}]", type, ca, cb)));
  }
  const double p = uniform(rng) * (cb - ca) + ca;
  // Rounding in the quantile or in the scaling can push a value just past a limit, so it is pulled
  // back.
  return clamp_to(c + h * normal_quantile(p), low, high);
}

// Each event takes its kernel first and its position second from the same generator; swapping the
// two would change the sequence for a given seed. A failed draw discards the values collected so
// far, but the generator stays advanced.
CoreResult<std::vector<double>> draw_from_kernels(std::string_view type, std::span<const double> centers,
                                                  std::span<const double> cdf, double h, double low, double high,
                                                  std::uint64_t n, RandomGenerator& rng) {
  const std::size_t last = centers.size() - 1;
  std::vector<double> values;
  values.reserve(n);
  for (std::uint64_t e = 0; e < n; ++e) {
    const double u = uniform(rng);
    // With cdf 0.25 and 1, u = 0.25 picks kernel 0 and u = 0.3 picks kernel 1. A kernel of zero
    // width in the cdf shares its entry with its predecessor and is passed over.
    std::size_t j = static_cast<std::size_t>(std::lower_bound(cdf.begin(), cdf.end(), u) - cdf.begin());
    if (j > last) j = last;
    auto x = truncated_kernel_draw(type, centers[j], h, low, high, rng);
    if (!x) return fail(x.error());
    values.push_back(*x);
  }
  return values;
}

}  // namespace qx::unbinned::pdf::detail
