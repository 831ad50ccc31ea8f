// The kernel density estimate.
#include "unbinned/pdf/kde.hpp"

#include <algorithm>
#include <cmath>

#include "core/format_message.hpp"
#include "unbinned/pdf/common.hpp"
#include "unbinned/pdf/kernel_mixture.hpp"

namespace qx::unbinned::pdf {

using core::CoreError;
using core::CoreResult;
using core::fail;
using core::format_message;
using namespace detail;

// Builds, evaluates and samples a fixed mixture of truncated Gaussian kernels. Creation folds each
// kernel's weight, bandwidth and truncation mass into one log constant and also prepares
// cumulative weights. Evaluation needs only the constants, the centres and the log of the weight
// sum, and the gradient call reuses it because there are no parameters. Sampling uses the
// cumulative weights to choose kernels and ignores the log constants.
CoreResult<KdePdf> KdePdf::create(std::string observable, double low, double high, std::vector<double> centers,
                                  std::optional<std::vector<double>> weights, double bandwidth) {
  if (!std::isfinite(low) || !std::isfinite(high) || !(low < high)) {
    return fail(CoreError::validation(
        format_message("KdePdf requires finite support with low < high, got ({}, {})", low, high)));
  }
  if (!std::isfinite(bandwidth) || !(bandwidth > 0.0)) {
    return fail(CoreError::validation(format_message("KdePdf bandwidth must be finite and > 0, got {}", bandwidth)));
  }
  if (centers.empty()) return fail(CoreError::validation("KdePdf requires at least one center"));
  for (double c : centers) {
    if (!std::isfinite(c)) return fail(CoreError::validation("KdePdf centers must be finite"));
  }
  // A separate pass, so that a non-finite centre anywhere in the list is reported before one
  // outside the support. The weights below are checked in two passes in the same way.
  for (double c : centers) {
    if (c < low || c > high) {
      return fail(CoreError::validation(format_message("KdePdf centers must lie within support [{}, {}]", low, high)));
    }
  }
  if (weights) {
    if (weights->size() != centers.size()) {
      return fail(CoreError::validation(
          format_message("KdePdf weights length mismatch: expected {}, got {}", centers.size(), weights->size())));
    }
    for (double w : *weights) {
      if (!std::isfinite(w)) return fail(CoreError::validation("KdePdf weights must be finite"));
    }
    for (double w : *weights) {
      if (w < 0.0) return fail(CoreError::validation("KdePdf weights must be >= 0"));
    }
  }

  KdePdf pdf;
  const std::size_t n = centers.size();
  const double inv_h = 1.0 / bandwidth;
  const double log_h = std::log(bandwidth);
  pdf.log_kernel_norm_.resize(n);
  pdf.cumulative_weights_.resize(n);
  double total = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const double w = weights ? (*weights)[i] : 1.0;
    // The running sum is stored unnormalised, since the total is known only after the loop.
    // Weights {1, 3} give {1, 4} here and {0.25, 1} after the division.
    total += w;
    pdf.cumulative_weights_[i] = total;
    const double log_w = w > 0.0 ? std::log(w) : -HUGE_VAL;
    const double z = normal_mass((low - centers[i]) * inv_h, (high - centers[i]) * inv_h);
    // A bandwidth enormous beside the support can make the mass round to zero; the floor then
    // keeps the constant finite.
    const double log_z = (z > 0.0 && std::isfinite(z)) ? std::log(z) : kLnMinNormal;
    // With w = 2, h = 0.5 and practically no truncation this is ln 2 - ln 0.5 - 0 = ln 4. The
    // factor 1 / sqrt(2 pi) is left to evaluation.
    pdf.log_kernel_norm_[i] = (log_w - log_h) - log_z;
  }
  // Reached with all weights zero or with a sum that overflows. It must precede the division and
  // the logarithm of the total.
  if (!(total > 0.0 && std::isfinite(total))) {
    return fail(CoreError::validation(format_message("KdePdf requires sum(weights) > 0, got {}", total)));
  }
  for (double& c : pdf.cumulative_weights_) c /= total;
  pdf.cumulative_weights_.back() = 1.0;
  pdf.log_weight_sum_ = std::log(total);
  pdf.inv_bandwidth_ = inv_h;
  pdf.low_ = low;
  pdf.high_ = high;
  pdf.observable_ = std::move(observable);
  // The centres go last because the loop above needs them for the truncation masses.
  pdf.centers_ = std::move(centers);
  return pdf;
}

CoreResult<void> KdePdf::log_prob_batch(const EventStore& events, std::span<const double> params,
                                        std::span<double> out) const {
  if (!params.empty())
    return fail(CoreError::validation(format_message("KdePdf expects 0 params, got {}", params.size())));
  if (auto ok = check_length("KdePdf out", events.n_events(), out.size()); !ok) return ok;
  auto col = column_in_kept_range("KdePdf", events, observable_, low_, high_);
  if (!col) return fail(col.error());

  const std::size_t n = centers_.size();
  const double* c = centers_.data();
  const double* l = log_kernel_norm_.data();
  const double ib = inv_bandwidth_;
  const std::span<const double> x = *col;
  for (std::size_t e = 0; e < x.size(); ++e) {
    const double xe = x[e];
    if (!std::isfinite(xe)) return fail(CoreError::validation("KdePdf requires finite x"));
    // Streaming log-sum-exp over the kernels of non-zero weight.
    double m = -HUGE_VAL;
    // Here m is the largest term so far and s the sum of exp(term - m), so the running result is m
    // + ln s.
    double s = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
      if (!std::isfinite(l[i])) continue;
      const double z = (xe - c[i]) * ib;
      const double t = l[i] - z * z / 2.0 - kLnSqrt2Pi;
      if (t > m) {
        // A new maximum rescales the old sum. Terms 0 and ln 2 give s = 1, then s = 1 * 0.5 + 1 =
        // 1.5 with m = ln 2, and m + ln s = ln 3 as expected for 1 + 2. While m is still -infinity
        // there is nothing to rescale, so s starts afresh at 1.
        s = std::isfinite(m) ? s * std::exp(m - t) + 1.0 : 1.0;
        m = t;
      } else {
        s += std::exp(t - m);
      }
    }
    // If no kernel gave a finite term, for instance because z * z overflowed for each, s is not
    // read and the result is -infinity.
    const double lse = std::isfinite(m) ? m + std::log(s) : -HUGE_VAL;
    out[e] = lse - log_weight_sum_;
  }
  return {};
}

CoreResult<void> KdePdf::log_prob_grad_batch(const EventStore& events, std::span<const double> params,
                                             std::span<double> out_logp, std::span<double> out_grad) const {
  if (!out_grad.empty()) {
    return fail(CoreError::validation(
        format_message("KdePdf out_grad must be empty (n_params=0), got len={}", out_grad.size())));
  }
  // The parameter count and the length of out_logp are checked by the delegated call.
  return log_prob_batch(events, params, out_logp);
}

CoreResult<EventStore> KdePdf::sample(std::span<const double> params, std::uint64_t n, std::span<const Bounds> support,
                                      RandomGenerator& rng) const {
  if (!params.empty())
    return fail(CoreError::validation(format_message("KdePdf expects 0 params, got {}", params.size())));
  if (auto ok = check_one_pair("KdePdf sample", support); !ok) return fail(ok.error());
  // The caller's pair is only compared with the stored support; the draw uses the stored limits.
  if (auto ok = check_kept_range("KdePdf", low_, high_, support.front(), "support"); !ok) return fail(ok.error());

  // Sampling works with the reciprocal of the stored reciprocal.
  auto values = draw_from_kernels("KdePdf", centers_, cumulative_weights_, 1.0 / inv_bandwidth_, low_, high_, n, rng);
  if (!values) return fail(values.error());
  return single_column_store(observable_, low_, high_, std::move(*values));
}

}  // namespace qx::unbinned::pdf
