// The truncated normal density: normaliser Z = Phi(z_b) - Phi(z_a) once per
// call, closed-form gradient, inverse-CDF sampler.
#include "unbinned/pdf/gaussian.hpp"

#include <algorithm>
#include <cmath>

#include "core/format_message.hpp"
#include "unbinned/pdf/common.hpp"

namespace qx::unbinned::pdf {

using core::CoreError;
using core::CoreResult;
using core::fail;
using core::format_message;
using namespace detail;

namespace {

// Evaluates, differentiates and samples a normal density cut to a range. Both batch methods run
// their checks first, then fetch the column with its range and compute the normaliser before the
// event loop, so a failure returns with the outputs unwritten. The parameter check has to pass
// before anything divides by sigma or takes its logarithm. Sampling takes its range from the
// support argument instead of an event store and turns uniforms into values through the normal
// quantile.
CoreResult<void> gaussian_check_params(std::span<const double> params) {
  if (params.size() != 2) {
    return fail(
        CoreError::validation(format_message("GaussianPdf expects 2 params (mu, sigma), got {}", params.size())));
  }
  const double mu = params[0];
  const double sigma = params[1];
  if (!std::isfinite(mu) || !std::isfinite(sigma) || !(sigma > 0.0)) {
    return fail(CoreError::validation(
        format_message("GaussianPdf parameters must be finite with sigma > 0, got mu={}, sigma={}", mu, sigma)));
  }
  return {};
}

}  // namespace

CoreResult<void> GaussianPdf::log_prob_batch(const EventStore& events, std::span<const double> params,
                                             std::span<double> out) const {
  if (auto ok = gaussian_check_params(params); !ok) return ok;
  if (auto ok = check_length("GaussianPdf out", events.n_events(), out.size()); !ok) return ok;
  auto cr = ordered_column_and_range(events, observable_);
  if (!cr) return fail(cr.error());

  const double mu = params[0];
  const double sigma = params[1];
  const double c = 1.0 / sigma;
  // The mass is taken in standardised units, so the factor 1 / sigma enters separately through
  // log_sigma. With mu = 0, sigma = 2 and range [-2, 2] the ends are -1 and 1 and z is about
  // 0.683.
  const double z = normal_mass((cr->low - mu) * c, (cr->high - mu) * c);
  // A range far out in one tail can have a mass that underflows to 0; its logarithm would be -inf
  // and turn the log-densities into +inf, so a constant replaces it.
  const double log_z = (z > 0.0 && std::isfinite(z)) ? std::log(z) : kLnMinNormal;
  const double log_sigma = std::log(sigma);

  const std::span<const double> x = cr->x;
  for (std::size_t i = 0; i < x.size(); ++i) {
    const double t = (x[i] - mu) * c;
    out[i] = -t * t / 2.0 - kLnSqrt2Pi - log_sigma - log_z;
  }
  return {};
}

CoreResult<void> GaussianPdf::log_prob_grad_batch(const EventStore& events, std::span<const double> params,
                                                  std::span<double> out_logp, std::span<double> out_grad) const {
  if (auto ok = gaussian_check_params(params); !ok) return ok;
  const std::size_t n = events.n_events();
  if (auto ok = check_length("GaussianPdf out_logp", n, out_logp.size()); !ok) return ok;
  // Two slots per event, interleaved: mu at 2i, sigma at 2i + 1.
  if (auto ok = check_length("GaussianPdf out_grad", 2 * n, out_grad.size()); !ok) return ok;
  auto cr = ordered_column_and_range(events, observable_);
  if (!cr) return fail(cr.error());

  const double mu = params[0];
  const double sigma = params[1];
  const double c = 1.0 / sigma;
  const double z_a = (cr->low - mu) * c;
  const double z_b = (cr->high - mu) * c;
  double z = normal_mass(z_a, z_b);
  // Replaced in z itself, not just in its logarithm, because the gradient terms below divide by z.
  if (!(z > 0.0 && std::isfinite(z))) z = kMinNormal;
  const double log_z = std::log(z);
  const double log_sigma = std::log(sigma);
  const double phi_a = normal_pdf(z_a);
  const double phi_b = normal_pdf(z_b);
  // An infinite range end has z * phi(z) = 0 (its limit).
  const double norm_mu = (phi_a - phi_b) * c / z;
  // The derivative of ln z in sigma, since each standardised end moves by -z_end / sigma. For
  // sigma = 1 and ends -1 and 1 it is (-0.242 - 0.242) / 0.683 = -0.709, while norm_mu cancels to
  // 0.
  const double norm_sigma = (limit_product(z_a, phi_a) - limit_product(z_b, phi_b)) * c / z;

  const std::span<const double> x = cr->x;
  for (std::size_t i = 0; i < x.size(); ++i) {
    const double t = (x[i] - mu) * c;
    out_logp[i] = -t * t / 2.0 - kLnSqrt2Pi - log_sigma - log_z;
    out_grad[2 * i] = t * c - norm_mu;
    out_grad[2 * i + 1] = (t * t - 1.0) * c - norm_sigma;
  }
  return {};
}

CoreResult<EventStore> GaussianPdf::sample(std::span<const double> params, std::uint64_t n,
                                           std::span<const Bounds> support, RandomGenerator& rng) const {
  if (params.size() != 2) {
    return fail(
        CoreError::validation(format_message("GaussianPdf expects 2 params (mu, sigma), got {}", params.size())));
  }
  if (auto ok = check_one_pair("GaussianPdf sample", support); !ok) return fail(ok.error());
  if (auto ok = gaussian_check_params(params); !ok) return fail(ok.error());
  const auto [low, high] = support.front();
  if (auto ok = check_finite_support("GaussianPdf", support.front()); !ok) return fail(ok.error());

  const double mu = params[0];
  const double sigma = params[1];
  const double a = normal_cdf((low - mu) / sigma);
  const double b = normal_cdf((high - mu) / sigma);
  // Far in the upper tail both values round to 1, as for ends at 10 and 11 sigma, and leave no
  // interval to draw from. The negated form also rejects NaN.
  if (!(a < b && std::isfinite(a) && std::isfinite(b))) {
    return fail(CoreError::validation(
        format_message("GaussianPdf sample has invalid truncated CDF range: Phi(z_a)={}, Phi(z_b)={}", a, b)));
  }
  // Keeps p away from 0 and 1, where the normal quantile is infinite.
  const double ca = std::min(std::max(a, kCdfLow), kCdfHigh);
  const double cb = std::min(std::max(b, kCdfLow), kCdfHigh);
  // An interval can pass the check above and still collapse here: ends at -10 and -9 sigma have
  // distinct CDF values, both below 1e-15, so both clamp to the same number.
  if (ca >= cb) {
    return fail(CoreError::validation(
        format_message("GaussianPdf sample has degenerate truncated CDF range after clamping: [{}, {}]", ca, cb)));
  }

  std::vector<double> values;
  values.reserve(n);
  const double width = cb - ca;
  for (std::uint64_t i = 0; i < n; ++i) {
    const double p = ca + uniform(rng) * width;
    // Rounding in the CDF and its inverse can carry a value slightly past an end, hence the clamp.
    values.push_back(clamp_to(mu + sigma * normal_quantile(p), low, high));
  }
  return single_column_store(observable_, low, high, std::move(values));
}

}  // namespace qx::unbinned::pdf
