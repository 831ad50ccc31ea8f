// The weight-morphing kernel density estimate.
#include "unbinned/pdf/morphing_kde.hpp"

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

namespace {

// Evaluates and samples a kernel density on a fixed support, with kernel weights that move with
// the nuisance parameters while centres and bandwidth stay put. create can therefore compute each
// kernel's truncation constant once, in log_norm_. Each density or sampling call morphs the
// weights once through morph_weights and passes the result to the shared kernel functions. The
// gradient method runs its own event loop, because it needs the individual kernel shares as well
// as their sum.
constexpr std::string_view kKdeMorphType = "MorphingKdePdf";

bool finite_non_negative_weight(double v) { return std::isfinite(v) && v >= 0.0; }

}  // namespace

// The shared kernel check comes first, so centers is known to be non-empty and as long as
// nominal_weights when n is taken. Arguments are moved into the object after their last use.
CoreResult<MorphingKdePdf> MorphingKdePdf::create(std::string observable, double low, double high,
                                                  std::vector<double> centers, std::vector<double> nominal_weights,
                                                  std::vector<KdeWeightSystematic> systematics, double bandwidth) {
  if (auto ok = check_kernel_set(kKdeMorphType, "centers", low, high, centers, nominal_weights, bandwidth); !ok) {
    return fail(ok.error());
  }
  const std::size_t n = centers.size();
  if (systematics.empty()) {
    return fail(CoreError::validation("MorphingKdePdf requires at least one systematic (n_params > 0)"));
  }
  for (std::size_t i = 0; i < systematics.size(); ++i) {
    const KdeWeightSystematic& sys = systematics[i];
    // morph_kernel_weights indexes both templates by kernel without checking their lengths.
    if (sys.down.size() != n || sys.up.size() != n) {
      return fail(CoreError::validation(
          format_message("MorphingKdePdf systematic[{}] length mismatch: expected {}, got down={} up={}", i, n,
                         sys.down.size(), sys.up.size())));
    }
    if (!std::all_of(sys.down.begin(), sys.down.end(), finite_non_negative_weight)) {
      return fail(
          CoreError::validation(format_message("MorphingKdePdf systematic[{}].down must be finite and >= 0", i)));
    }
    if (!std::all_of(sys.up.begin(), sys.up.end(), finite_non_negative_weight)) {
      return fail(CoreError::validation(format_message("MorphingKdePdf systematic[{}].up must be finite and >= 0", i)));
    }
  }

  MorphingKdePdf pdf;
  pdf.inv_bandwidth_ = 1.0 / bandwidth;
  const double log_h = std::log(bandwidth);
  pdf.log_norm_.resize(n);
  for (std::size_t j = 0; j < n; ++j) {
    // The part of the kernel's unit mass that lies inside the support; dividing by it makes each
    // truncated kernel integrate to 1.
    const double z = normal_mass((low - centers[j]) * pdf.inv_bandwidth_, (high - centers[j]) * pdf.inv_bandwidth_);
    // A mass that comes out as zero or not finite falls back to a fixed finite log, so log_norm_
    // stays finite.
    const double log_z = (z > 0.0 && std::isfinite(z)) ? std::log(z) : kLnMinNormal;
    // With bandwidth 0.2 and a centre on the lower edge of a wide support, about half the kernel
    // is cut off: 1.609 + 0.693 = 2.303, or a factor 10 = 1 / (0.2 * 0.5). The constant -ln(2
    // pi)/2 is added in kernel_term.
    pdf.log_norm_[j] = -log_h - log_z;
  }
  pdf.observable_ = std::move(observable);
  pdf.centers_ = std::move(centers);
  pdf.nominal_weights_ = std::move(nominal_weights);
  pdf.systematics_ = std::move(systematics);
  pdf.low_ = low;
  pdf.high_ = high;
  return pdf;
}

// Guards the parameter count, which morph_kernel_weights takes for granted.
CoreResult<MorphedWeights> MorphingKdePdf::morph_weights(std::span<const double> params) const {
  if (auto ok = check_params_length(kKdeMorphType, systematics_.size(), params.size()); !ok) return fail(ok.error());
  return morph_kernel_weights(kKdeMorphType, params, nominal_weights_, systematics_, log_norm_);
}

// The morph does not depend on x, so its cost is paid once per call, and the per-event work is one
// pass over the kernels for the maximum and one for the sum.
CoreResult<void> MorphingKdePdf::log_prob_batch(const EventStore& events, std::span<const double> params,
                                                std::span<double> out) const {
  if (auto ok = check_length("MorphingKdePdf out", events.n_events(), out.size()); !ok) return ok;
  auto col = column_in_kept_range(kKdeMorphType, events, observable_, low_, high_);
  if (!col) return fail(col.error());
  auto morphed = morph_weights(params);
  if (!morphed) return fail(morphed.error());
  return mixture_log_prob(kKdeMorphType, *col, centers_, morphed->log_terms, inv_bandwidth_, morphed->log_sum, out);
}

// The gradient is the average of d ln w_j, weighted by each kernel's share of the density at x,
// minus d ln of the weight sum. Shares in ratio 1 to 0.5 with d ln w of 0.3 and 0 give 0.3 / 1.5 =
// 0.2; with a dlog_sum of 0.15 the result is 0.05. Truncation constants do not depend on the
// parameters and add no term.
CoreResult<void> MorphingKdePdf::log_prob_grad_batch(const EventStore& events, std::span<const double> params,
                                                     std::span<double> out_logp, std::span<double> out_grad) const {
  const std::size_t n = events.n_events();
  const std::size_t p = systematics_.size();
  if (auto ok = check_grad_lists(kKdeMorphType, n, p, params.size(), out_logp.size(), out_grad.size()); !ok) return ok;
  auto col = column_in_kept_range(kKdeMorphType, events, observable_, low_, high_);
  if (!col) return fail(col.error());
  auto morphed = morph_weights(params);
  if (!morphed) return fail(morphed.error());

  const std::size_t kernels = centers_.size();
  const double* dlw = morphed->dlog_weights.data();
  std::vector<double> g(p);
  const std::span<const double> x = *col;
  for (std::size_t i = 0; i < x.size(); ++i) {
    // Repeats the test of mixture_log_prob, which this path does not go through.
    if (!std::isfinite(x[i])) return fail(CoreError::validation("MorphingKdePdf requires finite x"));
    auto ks = kernel_log_sum(kKdeMorphType, x[i], centers_, morphed->log_terms, inv_bandwidth_);
    if (!ks) return fail(ks.error());
    // The buffer is reused between events to save allocations, so it has to be cleared each time.
    std::fill(g.begin(), g.end(), 0.0);
    for (std::size_t j = 0; j < kernels; ++j) {
      // Must subtract the same maximum that ks->sum was built with; the common factor then cancels
      // in g[k] / ks->sum.
      const double e = std::exp(kernel_term(x[i], centers_[j], morphed->log_terms[j], inv_bandwidth_) - ks->max);
      for (std::size_t k = 0; k < p; ++k) g[k] += dlw[j * p + k] * e;
    }
    out_logp[i] = (ks->max + std::log(ks->sum)) - morphed->log_sum;
    double* row = out_grad.data() + i * p;
    for (std::size_t k = 0; k < p; ++k) row[k] = g[k] / ks->sum - morphed->dlog_sum[k];
  }
  return {};
}

// Picks kernels by morphed weight and draws inside the truncated kernel, which matches the density
// because log_norm_ gives each truncated kernel unit mass.
CoreResult<EventStore> MorphingKdePdf::sample(std::span<const double> params, std::uint64_t n,
                                              std::span<const Bounds> support, RandomGenerator& rng) const {
  if (auto ok = check_one_pair("MorphingKdePdf sample", support); !ok) return fail(ok.error());
  if (auto ok = check_kept_range(kKdeMorphType, low_, high_, support.front(), "support"); !ok) return fail(ok.error());
  auto morphed = morph_weights(params);
  if (!morphed) return fail(morphed.error());

  const std::vector<double> cdf = running_cdf(morphed->weights, morphed->sum);
  // The bandwidth is recovered from its stored inverse. Drawing uses low_ and high_, the limits
  // log_norm_ was computed for.
  auto values = draw_from_kernels(kKdeMorphType, centers_, cdf, 1.0 / inv_bandwidth_, low_, high_, n, rng);
  if (!values) return fail(values.error());
  return single_column_store(observable_, low_, high_, std::move(*values));
}

}  // namespace qx::unbinned::pdf
