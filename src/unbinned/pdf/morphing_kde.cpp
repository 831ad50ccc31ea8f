// The weight-morphing kernel density estimate.
#include "unbinned/pdf/morphing_kde.hpp"

#include <algorithm>
#include <cmath>

#include "unbinned/message.hpp"
#include "unbinned/pdf/common.hpp"
#include "unbinned/pdf/kde.hpp"
#include "unbinned/pdf/kernel_mixture.hpp"

namespace qx::unbinned::pdf {

using core::CoreError;
using core::CoreResult;
using core::fail;
using unbinned::detail::msg;
using namespace detail;

namespace {

constexpr std::string_view kType = "MorphingKdePdf";

bool finite_non_negative(double v) { return std::isfinite(v) && v >= 0.0; }

}  // namespace

CoreResult<MorphingKdePdf> MorphingKdePdf::create(std::string observable, double low, double high,
                                                  std::vector<double> centers, std::vector<double> nominal_weights,
                                                  std::vector<KdeWeightSystematic> systematics, double bandwidth) {
  if (!std::isfinite(low) || !std::isfinite(high) || !(low < high)) {
    return fail(CoreError::validation(
        msg("MorphingKdePdf requires finite support with low < high, got ({}, {})", low, high)));
  }
  if (!std::isfinite(bandwidth) || !(bandwidth > 0.0)) {
    return fail(CoreError::validation(msg("MorphingKdePdf bandwidth must be finite and > 0, got {}", bandwidth)));
  }
  if (centers.empty()) return fail(CoreError::validation("MorphingKdePdf requires at least one center"));
  const std::size_t n = centers.size();
  if (nominal_weights.size() != n) {
    return fail(CoreError::validation(
        msg("MorphingKdePdf nominal_weights length mismatch: expected {}, got {}", n, nominal_weights.size())));
  }
  for (double c : centers) {
    if (!std::isfinite(c)) return fail(CoreError::validation("MorphingKdePdf centers must be finite"));
  }
  for (double c : centers) {
    if (c < low || c > high) {
      return fail(CoreError::validation(msg("MorphingKdePdf centers must lie within support [{}, {}]", low, high)));
    }
  }
  double sum = -0.0;
  for (double w : nominal_weights) {
    if (!finite_non_negative(w)) {
      return fail(CoreError::validation("MorphingKdePdf nominal_weights must be finite and >= 0"));
    }
  }
  for (double w : nominal_weights) sum += w;
  if (!(sum > 0.0 && std::isfinite(sum))) {
    return fail(CoreError::validation(msg("MorphingKdePdf requires sum(nominal_weights) > 0, got {}", sum)));
  }
  if (systematics.empty()) {
    return fail(CoreError::validation("MorphingKdePdf requires at least one systematic (n_params > 0)"));
  }
  for (std::size_t i = 0; i < systematics.size(); ++i) {
    const KdeWeightSystematic& sys = systematics[i];
    if (sys.down.size() != n || sys.up.size() != n) {
      return fail(CoreError::validation(msg("MorphingKdePdf systematic[{}] length mismatch: expected {}, got down={} up={}",
                                            i, n, sys.down.size(), sys.up.size())));
    }
    if (!std::all_of(sys.down.begin(), sys.down.end(), finite_non_negative)) {
      return fail(CoreError::validation(msg("MorphingKdePdf systematic[{}].down must be finite and >= 0", i)));
    }
    if (!std::all_of(sys.up.begin(), sys.up.end(), finite_non_negative)) {
      return fail(CoreError::validation(msg("MorphingKdePdf systematic[{}].up must be finite and >= 0", i)));
    }
  }

  MorphingKdePdf pdf;
  pdf.inv_bandwidth_ = 1.0 / bandwidth;
  const double log_h = std::log(bandwidth);
  pdf.log_norm_.resize(n);
  for (std::size_t j = 0; j < n; ++j) {
    const double z = normal_mass((low - centers[j]) * pdf.inv_bandwidth_, (high - centers[j]) * pdf.inv_bandwidth_);
    const double log_z = (z > 0.0 && std::isfinite(z)) ? std::log(z) : kLnMinNormal;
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

CoreResult<MorphedWeights> MorphingKdePdf::morph_weights(std::span<const double> params) const {
  if (params.size() != systematics_.size()) {
    return fail(CoreError::validation(
        msg("MorphingKdePdf params length mismatch: expected {}, got {}", systematics_.size(), params.size())));
  }
  return morph_kernel_weights(kType, params, nominal_weights_, systematics_, log_norm_);
}

CoreResult<void> MorphingKdePdf::check_event_support(const EventStore& events) const {
  auto bounds = find_bounds(events, observable_);
  if (!bounds) return fail(bounds.error());
  return check_kept_range(kType, low_, high_, *bounds, "events");
}

CoreResult<void> MorphingKdePdf::log_prob_batch(const EventStore& events, std::span<const double> params,
                                                std::span<double> out) const {
  if (auto ok = check_length("MorphingKdePdf out", events.n_events(), out.size()); !ok) return ok;
  if (auto ok = check_event_support(events); !ok) return ok;
  auto col = find_column(events, observable_);
  if (!col) return fail(col.error());
  auto morphed = morph_weights(params);
  if (!morphed) return fail(morphed.error());

  const std::span<const double> x = *col;
  for (std::size_t i = 0; i < x.size(); ++i) {
    if (!std::isfinite(x[i])) return fail(CoreError::validation("MorphingKdePdf requires finite x"));
    auto ks = kernel_log_sum(kType, x[i], centers_, morphed->log_terms, inv_bandwidth_);
    if (!ks) return fail(ks.error());
    out[i] = (ks->max + std::log(ks->sum)) - morphed->log_sum;
  }
  return {};
}

CoreResult<void> MorphingKdePdf::log_prob_grad_batch(const EventStore& events, std::span<const double> params,
                                                     std::span<double> out_logp, std::span<double> out_grad) const {
  const std::size_t n = events.n_events();
  const std::size_t p = systematics_.size();
  if (auto ok = check_length("MorphingKdePdf out_logp", n, out_logp.size()); !ok) return ok;
  if (params.size() != p) {
    return fail(CoreError::validation(
        msg("MorphingKdePdf params length mismatch: expected {}, got {}", p, params.size())));
  }
  if (auto ok = check_length("MorphingKdePdf out_grad", p * n, out_grad.size()); !ok) return ok;
  if (auto ok = check_event_support(events); !ok) return ok;
  auto col = find_column(events, observable_);
  if (!col) return fail(col.error());
  auto morphed = morph_weights(params);
  if (!morphed) return fail(morphed.error());

  const std::size_t kernels = centers_.size();
  const double* dlw = morphed->dlog_weights.data();
  std::vector<double> g(p);
  const std::span<const double> x = *col;
  for (std::size_t i = 0; i < x.size(); ++i) {
    if (!std::isfinite(x[i])) return fail(CoreError::validation("MorphingKdePdf requires finite x"));
    auto ks = kernel_log_sum(kType, x[i], centers_, morphed->log_terms, inv_bandwidth_);
    if (!ks) return fail(ks.error());
    std::fill(g.begin(), g.end(), 0.0);
    for (std::size_t j = 0; j < kernels; ++j) {
      const double e = std::exp(kernel_term(x[i], centers_[j], morphed->log_terms[j], inv_bandwidth_) - ks->max);
      for (std::size_t k = 0; k < p; ++k) g[k] += dlw[j * p + k] * e;
    }
    out_logp[i] = (ks->max + std::log(ks->sum)) - morphed->log_sum;
    double* row = out_grad.data() + i * p;
    for (std::size_t k = 0; k < p; ++k) row[k] = g[k] / ks->sum - morphed->dlog_sum[k];
  }
  return {};
}

CoreResult<EventStore> MorphingKdePdf::sample(std::span<const double> params, std::uint64_t n,
                                              std::span<const Bounds> support, RandomGenerator& rng) const {
  if (auto ok = check_one_pair("MorphingKdePdf sample", support); !ok) return fail(ok.error());
  if (auto ok = check_kept_range(kType, low_, high_, support.front(), "support"); !ok) return fail(ok.error());
  auto morphed = morph_weights(params);
  if (!morphed) return fail(morphed.error());

  const std::size_t kernels = centers_.size();
  std::vector<double> cdf(kernels);
  double running = 0.0;
  for (std::size_t j = 0; j < kernels; ++j) {
    running += morphed->weights[j] / morphed->sum;
    cdf[j] = running;
  }
  cdf.back() = 1.0;

  const double h = 1.0 / inv_bandwidth_;
  std::vector<double> values;
  values.reserve(n);
  for (std::uint64_t e = 0; e < n; ++e) {
    const double u = uniform(rng);
    std::size_t j = static_cast<std::size_t>(std::lower_bound(cdf.begin(), cdf.end(), u) - cdf.begin());
    if (j > kernels - 1) j = kernels - 1;
    auto x = truncated_kernel_draw(kType, centers_[j], h, low_, high_, rng);
    if (!x) return fail(x.error());
    values.push_back(*x);
  }
  return single_column_store(observable_, low_, high_, std::move(values));
}

}  // namespace qx::unbinned::pdf
