// The ARGUS density.
#include "unbinned/pdf/argus.hpp"

#include <cmath>

#include "core/format_message.hpp"
#include "unbinned/pdf/common.hpp"
#include "unbinned/pdf/grid_sampler.hpp"

namespace qx::unbinned::pdf {

using core::CoreError;
using core::CoreResult;
using core::fail;
using core::format_message;
using namespace detail;

namespace {

// Only sample() uses this table size; the log-densities take the closed-form normaliser, so
// changing it alters generated events but no likelihood.
constexpr int kGridPoints = 2048;

// Guards the precondition of the normaliser, finite c and p >= 0; writing the test as !(p >= 0.0)
// also turns away NaN. Only sample() passes check_count = false, and it has compared the count
// itself by then, since params[0] and params[1] are read here without a further test.
CoreResult<void> check_params(std::span<const double> params, bool check_count) {
  if (check_count && params.size() != 2) {
    return fail(CoreError::validation(format_message("ArgusPdf expects 2 params (c, p), got {}", params.size())));
  }
  const double c = params[0];
  const double p = params[1];
  if (!std::isfinite(c) || !std::isfinite(p) || !(p >= 0.0)) {
    return fail(
        CoreError::validation(format_message("ArgusPdf: c must be finite, p must be >= 0, got c={}, p={}", c, p)));
  }
  return {};
}

}  // namespace

// With x = 3, m0 = 5, c = -2, p = 0.5: r = 0.6, u = 0.64, and the result is -1.28 - 0.2231 +
// 1.0986 = -0.4045. The value is unnormalised, so callers that need a density subtract ln N.
double argus_log_shape(double x, double m0, double c, double p) noexcept {
  if (x <= 0.0) return -HUGE_VAL;
  const double r = x / m0;
  const double u = 1.0 - r * r;
  // Must come before the logarithm: at x = m0 with p = 0 the term p * log(u) would be 0 *
  // -infinity, which is NaN rather than zero density.
  if (u <= 0.0) return -HUGE_VAL;
  return c * u + (p * std::log(u) + std::log(x));
}

CoreResult<void> ArgusPdf::log_prob_batch(const EventStore& events, std::span<const double> params,
                                          std::span<double> out) const {
  if (auto ok = check_params(params, true); !ok) return ok;
  if (auto ok = check_length("ArgusPdf out", events.n_events(), out.size()); !ok) return ok;
  auto cr = column_and_range(events, observable_);
  if (!cr) return fail(cr.error());
  const double c = params[0];
  const double p = params[1];
  auto log_norm = argus_log_norm(cr->low, cr->high, c, p);
  if (!log_norm) return fail(log_norm.error());

  // The endpoint is the upper end of the range stored with the events, so changing that range
  // moves the shape itself and not just its normaliser. Events at or above it get -infinity, not
  // an error.
  const double m0 = cr->high;
  const std::span<const double> x = cr->x;
  for (std::size_t i = 0; i < x.size(); ++i) out[i] = argus_log_shape(x[i], m0, c, p) - *log_norm;
  return {};
}

CoreResult<void> ArgusPdf::log_prob_grad_batch(const EventStore& events, std::span<const double> params,
                                               std::span<double> out_logp, std::span<double> out_grad) const {
  if (auto ok = check_params(params, true); !ok) return ok;
  const std::size_t n = events.n_events();
  if (auto ok = check_length("ArgusPdf out_logp", n, out_logp.size()); !ok) return ok;
  if (auto ok = check_length("ArgusPdf out_grad", 2 * n, out_grad.size()); !ok) return ok;
  auto cr = column_and_range(events, observable_);
  if (!cr) return fail(cr.error());

  const double c = params[0];
  const double p = params[1];
  // One call serves the whole batch, because the normaliser depends on the range and parameters
  // but not on the event. Its derivatives are the means of u and ln u, so each row below is the
  // event's own value minus that mean.
  auto norm = argus_log_norm_with_gradient(cr->low, cr->high, c, p);
  if (!norm) return fail(norm.error());
  const double l0 = norm->value;
  const double dc = norm->d_c;
  const double dp = norm->d_p;

  const double m0 = cr->high;
  const std::span<const double> x = cr->x;
  for (std::size_t i = 0; i < x.size(); ++i) {
    const double r = x[i] / m0;
    const double u = 1.0 - r * r;
    out_logp[i] = argus_log_shape(x[i], m0, c, p) - l0;
    // The row depends on u alone: an event at x <= 0 below the endpoint
    // still gets (u - dc, ln u - dp).
    if (u > 0.0) {
      out_grad[2 * i] = u - dc;
      out_grad[2 * i + 1] = std::log(u) - dp;
    } else {
      // ln u does not exist here, so the shape part counts as zero and only the normaliser's part
      // stays. The row remains finite beside a log-density of -infinity; the generic path
      // multiplies it by a zero weight, which would give NaN for an infinite entry.
      out_grad[2 * i] = -dc;
      out_grad[2 * i + 1] = -dp;
    }
  }
  return {};
}

CoreResult<EventStore> ArgusPdf::sample(std::span<const double> params, std::uint64_t n,
                                        std::span<const Bounds> support, RandomGenerator& rng) const {
  if (params.size() != 2) {
    return fail(CoreError::validation(format_message("ArgusPdf expects 2 params (c, p), got {}", params.size())));
  }
  if (auto ok = check_one_pair("ArgusPdf sample", support); !ok) return fail(ok.error());
  if (auto ok = check_params(params, false); !ok) return fail(ok.error());
  if (auto ok = check_finite_support("ArgusPdf", support.front()); !ok) return fail(ok.error());
  const auto [low, high] = support.front();
  const double c = params[0];
  const double p = params[1];
  // The unnormalised shape is enough, since a common factor cancels when the table is inverted.
  // The endpoint is the upper end of the requested support; if high <= 0 the shape is zero at each
  // point and the call ends in the non-positive integral error.
  return grid_inverse_sample(
      observable_, low, high, kGridPoints,
      [&](double x) {
        const double lf = argus_log_shape(x, high, c, p);
        return std::isfinite(lf) ? std::exp(lf) : 0.0;
      },
      n, rng, "ArgusPdf::sample failed: numerical integral is non-positive");
}

}  // namespace qx::unbinned::pdf
