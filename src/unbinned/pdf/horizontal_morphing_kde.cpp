// The kernel density estimate with weight and centre morphing.
#include "unbinned/pdf/horizontal_morphing_kde.hpp"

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

// Evaluates, differentiates and samples a Gaussian kernel mixture whose weights and centres both
// depend on the parameters. Every public operation first checks its arguments and then calls
// morph_kernels, which rebuilds weights, centres, truncation masses and their derivatives for the
// given parameters. Evaluation and sampling pass that result to shared mixture helpers, while the
// gradient call runs its own loop over events and kernels. Nothing is cached between calls; the
// object holds only the validated inputs and the reciprocal bandwidth.
constexpr std::string_view kType = "HorizontalMorphingKdePdf";

bool finite_non_negative(double v) { return std::isfinite(v) && v >= 0.0; }

}  // namespace

CoreResult<HorizontalMorphingKdePdf> HorizontalMorphingKdePdf::create(
    std::string observable, double low, double high, std::vector<double> nominal_centers,
    std::vector<double> nominal_weights, std::vector<KdeWeightSystematic> weight_systematics,
    std::vector<KdeCenterSystematic> center_systematics, double bandwidth) {
  if (auto ok = check_kernel_set(kType, "nominal_centers", low, high, nominal_centers, nominal_weights, bandwidth);
      !ok) {
    return fail(ok.error());
  }
  const std::size_t n = nominal_centers.size();
  auto inside = [&](double c) { return c >= low && c <= high; };
  // At least one centre systematic is mandatory, whereas the list of weight systematics may be
  // empty.
  if (center_systematics.empty()) {
    return fail(CoreError::validation(
        "HorizontalMorphingKdePdf requires at least one center systematic (n_center_params > 0)"));
  }
  for (std::size_t i = 0; i < center_systematics.size(); ++i) {
    const KdeCenterSystematic& sys = center_systematics[i];
    if (sys.down.size() != n || sys.up.size() != n) {
      return fail(CoreError::validation(format_message(
          "HorizontalMorphingKdePdf center_systematics[{}] length mismatch: expected {}, got down={} up={}", i, n,
          sys.down.size(), sys.up.size())));
    }
    // Finiteness is tested before the support so that a NaN or infinite centre gets its own
    // message; a NaN would also fail the range test below.
    auto finite = [](double c) { return std::isfinite(c); };
    if (!std::all_of(sys.down.begin(), sys.down.end(), finite) || !std::all_of(sys.up.begin(), sys.up.end(), finite)) {
      return fail(CoreError::validation(
          format_message("HorizontalMorphingKdePdf center_systematics[{}] requires finite centers", i)));
    }
    // Only the down and up templates are held to the support. Interpolated centres may leave it,
    // since morph_kernels tests them for finiteness alone.
    if (!std::all_of(sys.down.begin(), sys.down.end(), inside) || !std::all_of(sys.up.begin(), sys.up.end(), inside)) {
      return fail(CoreError::validation(format_message(
          "HorizontalMorphingKdePdf center_systematics[{}] centers must lie within support [{}, {}]", i, low, high)));
    }
  }
  for (std::size_t i = 0; i < weight_systematics.size(); ++i) {
    const KdeWeightSystematic& sys = weight_systematics[i];
    if (sys.down.size() != n || sys.up.size() != n) {
      return fail(CoreError::validation(format_message(
          "HorizontalMorphingKdePdf weight_systematics[{}] length mismatch: expected {}, got down={} up={}", i, n,
          sys.down.size(), sys.up.size())));
    }
    if (!std::all_of(sys.down.begin(), sys.down.end(), finite_non_negative) ||
        !std::all_of(sys.up.begin(), sys.up.end(), finite_non_negative)) {
      return fail(CoreError::validation(
          format_message("HorizontalMorphingKdePdf weight_systematics[{}] requires finite and >=0 weights", i)));
    }
  }
  HorizontalMorphingKdePdf pdf;
  pdf.observable_ = std::move(observable);
  pdf.nominal_centers_ = std::move(nominal_centers);
  pdf.nominal_weights_ = std::move(nominal_weights);
  pdf.weight_systematics_ = std::move(weight_systematics);
  pdf.center_systematics_ = std::move(center_systematics);
  pdf.low_ = low;
  pdf.high_ = high;
  pdf.inv_bandwidth_ = 1.0 / bandwidth;
  return pdf;
}

CoreResult<MorphedKernels> HorizontalMorphingKdePdf::morph_kernels(std::span<const double> params) const {
  const std::size_t pw = weight_systematics_.size();
  const std::size_t pc = center_systematics_.size();
  // This has to come first: params.first(pw) and params[pw + m] below both rely on the exact
  // length.
  if (auto ok = check_params_length(kType, pw + pc, params.size()); !ok) return fail(ok.error());
  // The weights see only the leading pw parameters. Their log terms get the bandwidth and
  // truncation parts further down, once the centres are known.
  auto weights = morph_kernel_weights(kType, params.first(pw), nominal_weights_, weight_systematics_, {});
  if (!weights) return fail(weights.error());

  const std::size_t n = nominal_centers_.size();
  MorphedKernels out;
  out.n_weight_params = pw;
  out.n_center_params = pc;
  out.centers.resize(n);
  out.dcenters.assign(n * pc, 0.0);
  for (std::size_t j = 0; j < n; ++j) {
    const double nominal = nominal_centers_[j];
    double c = nominal;
    for (std::size_t m = 0; m < pc; ++m) {
      const KdeCenterSystematic& sys = center_systematics_[m];
      auto v = histosys_interpolate(params[pw + m], sys.down[j], nominal, sys.up[j], sys.interp);
      if (!v) return fail(v.error());
      // Each systematic is interpolated against the nominal centre by itself and only its
      // displacement is added. With nominal 5 and interpolated values 5.5 and 4.8 the centre is 5
      // + 0.5 - 0.2 = 5.3. Because the shifts add, the derivative for one parameter does not
      // involve the others.
      c += v->value - nominal;
      out.dcenters[j * pc + m] = v->derivative;
    }
    if (!std::isfinite(c)) {
      return fail(CoreError::validation(
          format_message("HorizontalMorphingKdePdf interpolated center is not finite (kernel {})", j)));
    }
    out.centers[j] = c;
  }

  const double ib = inv_bandwidth_;
  const double log_h = std::log(1.0 / ib);
  out.log_terms.resize(n);
  out.dlog_norm.resize(n);
  for (std::size_t j = 0; j < n; ++j) {
    // The support limits in bandwidth units around the moved centre; the kernel's mass between
    // them is its truncation normalisation.
    const double zh = (high_ - out.centers[j]) * ib;
    const double zl = (low_ - out.centers[j]) * ib;
    double z = normal_mass(zl, zh);
    if (z > 0.0 && std::isfinite(z)) {
      // Moving the centre right lowers both zh and zl, so dZ/dc = -(pdf(zh) - pdf(zl)) / h, and
      // the sign flips again for -ln Z. A centre in the middle of the support has zh = -zl and a
      // slope of 0; near the lower limit the slope is negative, as the kernel gains mass by moving
      // inwards.
      out.dlog_norm[j] = (normal_pdf(zh) - normal_pdf(zl)) * ib / z;
    } else {
      // A centre far outside the support can leave no representable mass. The floor keeps the
      // logarithm usable, and being constant it has no slope, so value and derivative stay
      // consistent.
      out.dlog_norm[j] = 0.0;
      z = kMinNormal;
    }
    out.log_terms[j] = (-log_h - std::log(z)) + weights->log_terms[j];
  }
  // The vectors are moved out only after the loop above has read the weights' log terms.
  out.weights = std::move(weights->weights);
  out.dlog_sum = std::move(weights->dlog_sum);
  out.dlog_weights = std::move(weights->dlog_weights);
  out.log_sum = weights->log_sum;
  return out;
}

CoreResult<void> HorizontalMorphingKdePdf::log_prob_batch(const EventStore& events, std::span<const double> params,
                                                          std::span<double> out) const {
  if (auto ok = check_length("HorizontalMorphingKdePdf out", events.n_events(), out.size()); !ok) return ok;
  auto col = column_in_kept_range(kType, events, observable_, low_, high_);
  if (!col) return fail(col.error());
  auto morphed = morph_kernels(params);
  if (!morphed) return fail(morphed.error());
  return mixture_log_prob(kType, *col, morphed->centers, morphed->log_terms, inv_bandwidth_, morphed->log_sum, out);
}

CoreResult<void> HorizontalMorphingKdePdf::log_prob_grad_batch(const EventStore& events, std::span<const double> params,
                                                               std::span<double> out_logp,
                                                               std::span<double> out_grad) const {
  const std::size_t n = events.n_events();
  const std::size_t pw = weight_systematics_.size();
  const std::size_t pc = center_systematics_.size();
  const std::size_t p = pw + pc;
  if (auto ok = check_grad_lists(kType, n, p, params.size(), out_logp.size(), out_grad.size()); !ok) return ok;
  auto col = column_in_kept_range(kType, events, observable_, low_, high_);
  if (!col) return fail(col.error());
  auto morphed = morph_kernels(params);
  if (!morphed) return fail(morphed.error());

  const std::size_t kernels = nominal_centers_.size();
  const double ib = inv_bandwidth_;
  const double ib2 = ib * ib;
  std::vector<double> g(pw);
  std::vector<double> q(pc);
  const std::span<const double> x = *col;
  for (std::size_t i = 0; i < x.size(); ++i) {
    if (!std::isfinite(x[i])) return fail(CoreError::validation("HorizontalMorphingKdePdf requires finite x"));
    auto ks = kernel_log_sum(kType, x[i], morphed->centers, morphed->log_terms, ib);
    if (!ks) return fail(ks.error());
    std::fill(g.begin(), g.end(), 0.0);
    std::fill(q.begin(), q.end(), 0.0);
    for (std::size_t j = 0; j < kernels; ++j) {
      const double c = morphed->centers[j];
      // Scaling by the largest term keeps the sums usable when every kernel would underflow far
      // from the centres. The factor exp(-max) cancels in the divisions by ks->sum and is restored
      // in the log probability.
      const double e = std::exp(kernel_term(x[i], c, morphed->log_terms[j], ib) - ks->max);
      for (std::size_t k = 0; k < pw; ++k) g[k] += morphed->dlog_weights[j * pw + k] * e;
      // The slope of one kernel's log in its centre: (x - c) / h^2 from the Gaussian plus the
      // change of its normalisation. With h = 0.5 and x - c = 0.2 the first part is 4 * 0.2 = 0.8.
      // The chain rule through dcenters then gives the slope per parameter.
      const double d = ib2 * (x[i] - c) + morphed->dlog_norm[j];
      for (std::size_t m = 0; m < pc; ++m) q[m] += morphed->dcenters[j * pc + m] * d * e;
    }
    out_logp[i] = (ks->max + std::log(ks->sum)) - morphed->log_sum;
    // Rows are stored per event, weight parameters first. With pw = 2 and pc = 1, event 1 starts
    // at index 3 and its centre derivative is at index 5.
    double* row = out_grad.data() + i * p;
    // The kernel average of d ln w_j less the slope of ln W. The centre entries below have no such
    // subtraction because the weight sum does not depend on the centres.
    for (std::size_t k = 0; k < pw; ++k) row[k] = g[k] / ks->sum - morphed->dlog_sum[k];
    for (std::size_t m = 0; m < pc; ++m) row[pw + m] = q[m] / ks->sum;
  }
  return {};
}

CoreResult<EventStore> HorizontalMorphingKdePdf::sample(std::span<const double> params, std::uint64_t n,
                                                        std::span<const Bounds> support, RandomGenerator& rng) const {
  if (auto ok = check_one_pair("HorizontalMorphingKdePdf sample", support); !ok) return fail(ok.error());
  if (auto ok = check_kept_range(kType, low_, high_, support.front(), "support"); !ok) return fail(ok.error());
  auto morphed = morph_kernels(params);
  if (!morphed) return fail(morphed.error());

  // Negative zero is the exact identity of floating-point addition: -0.0 + w gives w even when w
  // is itself -0.0.
  double sum = -0.0;
  for (double w : morphed->weights) sum += w;
  // The table is rebuilt on each call because the weights follow the parameters.
  const std::vector<double> cdf = running_cdf(morphed->weights, sum);
  auto values = draw_from_kernels(kType, morphed->centers, cdf, 1.0 / inv_bandwidth_, low_, high_, n, rng);
  if (!values) return fail(values.error());
  return single_column_store(observable_, low_, high_, std::move(*values));
}

}  // namespace qx::unbinned::pdf
