// The truncated exponential density: log1p normaliser, closed-form gradient
// (x minus the mean), log-space inverse-CDF sampler.
#include "unbinned/pdf/exponential.hpp"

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

constexpr double kFlatLambda = 1e-12;

CoreResult<void> check_count(std::span<const double> params) {
  if (params.size() == 1) return {};
  return fail(CoreError::validation(format_message("ExponentialPdf expects 1 param (lambda), got {}", params.size())));
}

CoreResult<void> check_lambda(double lambda) {
  if (std::isfinite(lambda)) return {};
  return fail(CoreError::validation(format_message("ExponentialPdf parameter must be finite, got lambda={}", lambda)));
}

ExpLogNorm flat_norm(double low, double high) { return {std::log(high - low), (low + high) / 2.0}; }

// The normaliser and mean from the end where the density is largest:
//   ln N = b + ln(1 - e^-|z|) - ln |lambda|,  b = max(lambda low, lambda high),
//   mean = (u - v h) / (1 - h) - 1 / lambda,  h = e^-|z|,
// u the end of the larger density and v the other, z = lambda (high - low).
// An infinite v comes only with h = 0: the product has the limit 0.
ExpLogNorm log_norm_from_the_top(double lambda, double low, double high) {
  const double e = lambda * high;
  const double f = lambda * low;
  const double a = std::min(e, f);
  const double b = std::max(e, f);
  const double h = std::exp(a - b);
  const double u = e >= f ? high : low;
  const double v = e >= f ? low : high;
  return ExpLogNorm{(std::log1p(-h) + b) - std::log(std::fabs(lambda)),
                    (u - limit_product(v, h)) / (1.0 - h) - 1.0 / lambda};
}

// On a finite range [low, low + w] both depend on lambda through z =
// lambda w alone. Where |z| < 1e-2 the forms above lose digits as 1 - h
// does (all of them as z goes to 0, whatever the unit of the observable),
// and these hold instead:
//   ln N = lambda low + ln w + ln((e^z - 1) / z),
//   mean = low + w (1/2 + z/12 - z^3/720 + z^5/30240),
// the mean's series with its first omitted term below 1e-20 of w. Only
// z = 0 is flat.
ExpLogNorm exp_norm_on_finite_range(double lambda, double low, double high) {
  const double width = high - low;
  const double z = lambda * width;
  if (z == 0.0) return flat_norm(low, high);
  if (std::fabs(z) >= 1e-2) return log_norm_from_the_top(lambda, low, high);
  const double z2 = z * z;
  const double fraction = 0.5 + z * (1.0 / 12.0 - z2 * (1.0 / 720.0 - z2 / 30240.0));
  const double ratio = std::fabs(z) < 1e-12 ? 0.5 * z : std::log(std::expm1(z) / z);
  return ExpLogNorm{lambda * low + std::log(width) + ratio, low + width * fraction};
}

}  // namespace

CoreResult<ExpLogNorm> exp_log_norm(double lambda, double low, double high) {
  if (const double width = high - low; std::isfinite(width) && width > 0.0) return exp_norm_on_finite_range(lambda, low, high);
  if (std::fabs(lambda) < kFlatLambda) {
    const double width = high - low;
    if (!(std::isfinite(width) && width > 0.0)) {
      return fail(CoreError::validation(format_message("invalid bounds for ExponentialPdf: ({}, {})", low, high)));
    }
    return flat_norm(low, high);
  }
  const double e = lambda * high;
  const double f = lambda * low;
  if (e == f || std::exp(std::min(e, f) - std::max(e, f)) >= 1.0) return flat_norm(low, high);
  return log_norm_from_the_top(lambda, low, high);
}

CoreResult<void> ExponentialPdf::log_prob_batch(const EventStore& events, std::span<const double> params,
                                                std::span<double> out) const {
  if (auto ok = check_count(params); !ok) return ok;
  const double lambda = params[0];
  if (auto ok = check_lambda(lambda); !ok) return ok;
  if (auto ok = check_length("ExponentialPdf out", events.n_events(), out.size()); !ok) return ok;
  auto cr = ordered_column_and_range(events, observable_);
  if (!cr) return fail(cr.error());
  auto norm = exp_log_norm(lambda, cr->low, cr->high);
  if (!norm) return fail(norm.error());

  const double log_norm = norm->log_norm;
  const std::span<const double> x = cr->x;
  for (std::size_t i = 0; i < x.size(); ++i) out[i] = lambda * x[i] - log_norm;
  return {};
}

CoreResult<void> ExponentialPdf::log_prob_grad_batch(const EventStore& events, std::span<const double> params,
                                                     std::span<double> out_logp, std::span<double> out_grad) const {
  if (auto ok = check_count(params); !ok) return ok;
  const double lambda = params[0];
  if (auto ok = check_lambda(lambda); !ok) return ok;
  const std::size_t n = events.n_events();
  if (auto ok = check_length("ExponentialPdf out_logp", n, out_logp.size()); !ok) return ok;
  if (auto ok = check_length("ExponentialPdf out_grad", n, out_grad.size()); !ok) return ok;
  auto cr = ordered_column_and_range(events, observable_);
  if (!cr) return fail(cr.error());
  auto norm = exp_log_norm(lambda, cr->low, cr->high);
  if (!norm) return fail(norm.error());

  const double log_norm = norm->log_norm;
  const double mean = norm->mean;
  const std::span<const double> x = cr->x;
  for (std::size_t i = 0; i < x.size(); ++i) {
    out_logp[i] = lambda * x[i] - log_norm;
    out_grad[i] = x[i] - mean;
  }
  return {};
}

CoreResult<EventStore> ExponentialPdf::sample(std::span<const double> params, std::uint64_t n,
                                              std::span<const Bounds> support, RandomGenerator& rng) const {
  if (auto ok = check_count(params); !ok) return fail(ok.error());
  if (auto ok = check_one_pair("ExponentialPdf sample", support); !ok) return fail(ok.error());
  const double lambda = params[0];
  if (auto ok = check_lambda(lambda); !ok) return fail(ok.error());
  if (auto ok = check_finite_support("ExponentialPdf", support.front()); !ok) return fail(ok.error());
  const auto [low, high] = support.front();

  // The inverse of F(x) = (exp(lambda x) - exp(lambda low)) / (exp(lambda
  // high) - exp(lambda low)), written around the end where the density is
  // largest so that no exponential overflows:
  //   lambda < 0: x = low + log1p(u * expm1(lambda w)) / lambda,
  //   lambda > 0: x = high + log1p((1 - u) * expm1(-lambda w)) / lambda,
  // with w = high - low.
  const double width = high - low;
  // Flat where lambda w is too small to move any event by a rounding.
  const bool flat = std::fabs(lambda * width) < 1e-15;
  const double shrink = lambda < 0.0 ? std::expm1(lambda * width) : std::expm1(-lambda * width);

  std::vector<double> values;
  values.reserve(n);
  for (std::uint64_t i = 0; i < n; ++i) {
    const double u = uniform(rng);
    double x;
    if (flat) {
      x = low + u * width;
    } else if (lambda < 0.0) {
      x = low + std::log1p(u * shrink) / lambda;
    } else {
      x = high + std::log1p((1.0 - u) * shrink) / lambda;
    }
    values.push_back(clamp_to(x, low, high));
  }
  return single_column_store(observable_, low, high, std::move(values));
}

}  // namespace qx::unbinned::pdf
