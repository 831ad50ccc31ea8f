// The monotone cubic Hermite spline density.
#include "unbinned/pdf/spline.hpp"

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

// The 4-point Gauss-Legendre rule on [-1, 1]: positive nodes, outer first.
constexpr double kNode1 = 0.8611363115940526;
constexpr double kWeight1 = 0.3478548451374538;
constexpr double kNode2 = 0.3399810435848563;
constexpr double kWeight2 = 0.6521451548625461;

// Halving a segment 47 times already brings it below the relative tolerance in sample(). The cap
// ends the loop where the doubles near the knots are spaced wider than the tolerance and the
// bracket may stop shrinking.
constexpr int kMaxHalvings = 50;

// Integrating the cubic over a whole segment leaves the trapezoid plus a slope term. For h = 2,
// heights 1 and 3 and slopes 1.5 and 0 this is 2 * (2 + 0.25) = 4.5.
double segment_exact_mass(double h, double y0, double y1, double m0, double m1) {
  return h * ((y0 + y1) / 2.0 + (m0 - m1) * h / 12.0);
}

}  // namespace

std::vector<double> monotone_hermite_slopes(std::span<const double> x, std::span<const double> y) {
  const std::size_t n = x.size();
  std::vector<double> d(n - 1);
  for (std::size_t k = 0; k + 1 < n; ++k) d[k] = (y[k + 1] - y[k]) / (x[k + 1] - x[k]);
  std::vector<double> m(n, 0.0);
  m[0] = d[0];
  m[n - 1] = d[n - 2];
  for (std::size_t k = 1; k + 1 < n; ++k) {
    // Secants of opposite sign mark a peak or dip, where a zero slope keeps the curve from
    // overshooting the knot; a NaN secant also gives zero. Secants 2 and 4 give 3, secants 2 and
    // -1 give 0.
    const bool comparable = !std::isnan(d[k - 1]) && !std::isnan(d[k]);
    // Sign bits: a flat secant counts as rising.
    m[k] = (comparable && std::signbit(d[k - 1]) == std::signbit(d[k])) ? (d[k - 1] + d[k]) / 2.0 : 0.0;
  }
  // Runs left to right in place: a slope reduced for one segment is what the next segment tests.
  // Reducing it further keeps the earlier segment within its limit.
  for (std::size_t k = 0; k + 1 < n; ++k) {
    // A flat segment needs zero slopes at both ends to stay flat, and the ratios below would
    // divide by almost nothing.
    if (std::fabs(d[k]) < 1e-30) {
      m[k] = 0.0;
      m[k + 1] = 0.0;
      continue;
    }
    const double a = m[k] / d[k];
    const double b = m[k + 1] / d[k];
    const double s = a * a + b * b;
    // Heights 1, 2, 12 at 0, 1, 2 have secants 1 and 10 and starting slopes 1, 5.5, 10. On the
    // first segment s = 31.25, so tau is about 0.537 and the slopes become about 0.537 and 2.95;
    // the second segment then passes unchanged.
    if (s > 9.0) {
      const double tau = 3.0 / std::sqrt(s);
      m[k] = d[k] * (a * tau);
      m[k + 1] = b * tau * d[k];
    }
  }
  return m;
}

double hermite_spline_integral(std::span<const double> x, std::span<const double> y, std::span<const double> slopes) {
  double total = 0.0;
  for (std::size_t k = 0; k + 1 < x.size(); ++k) {
    total += segment_exact_mass(x[k + 1] - x[k], y[k], y[k + 1], slopes[k], slopes[k + 1]);
  }
  return total;
}

CoreResult<SplinePdf> SplinePdf::create(std::string observable, std::vector<double> knots_x,
                                        std::vector<double> knots_y) {
  if (knots_x.size() < 2) return fail(CoreError::validation("SplinePdf requires at least 2 knots"));
  if (knots_x.size() != knots_y.size()) {
    return fail(CoreError::validation(
        format_message("SplinePdf: knots_x length ({}) != knots_y length ({})", knots_x.size(), knots_y.size())));
  }
  for (std::size_t k = 0; k < knots_x.size(); ++k) {
    if (!std::isfinite(knots_x[k]) || !std::isfinite(knots_y[k])) {
      return fail(CoreError::validation(
          format_message("SplinePdf: knot {} has non-finite value (x={}, y={})", k, knots_x[k], knots_y[k])));
    }
    if (knots_y[k] <= 0.0) {
      return fail(CoreError::validation(
          format_message("SplinePdf: knot {} has non-positive density y={} (must be > 0)", k, knots_y[k])));
    }
  }
  // Strict order keeps every segment width above zero, which the secants and the local coordinate
  // divide by. Non-finite knots are already rejected, so this comparison cannot be evaded by a
  // NaN.
  for (std::size_t k = 1; k < knots_x.size(); ++k) {
    if (knots_x[k - 1] >= knots_x[k]) {
      return fail(CoreError::validation(
          format_message("SplinePdf: knots_x must be strictly increasing, but x[{}]={} >= x[{}]={}", k - 1,
                         knots_x[k - 1], k, knots_x[k])));
    }
  }
  SplinePdf pdf;
  pdf.slopes_ = monotone_hermite_slopes(knots_x, knots_y);
  // Uses the knots before they are moved into the object below. The logarithm is not finite when
  // the integral overflows or underflows to zero, which the next test rejects.
  pdf.log_norm_ = std::log(hermite_spline_integral(knots_x, knots_y, pdf.slopes_));
  if (!std::isfinite(pdf.log_norm_)) {
    return fail(CoreError::validation("SplinePdf: normalization integral is not finite"));
  }
  pdf.observable_ = std::move(observable);
  pdf.x_ = std::move(knots_x);
  pdf.y_ = std::move(knots_y);
  return pdf;
}

// The value is not normalised. Slopes are per unit of x while t is a fraction of the segment,
// hence the factor h. At t = 0 only y_[k] remains, at t = 1 only y_[k + 1].
double SplinePdf::segment_value(std::size_t k, double t) const noexcept {
  const double h = x_[k + 1] - x_[k];
  const double u = 1.0 - t;
  return y_[k] * u * u * (1.0 + 2.0 * t) + h * slopes_[k] * t * u * u + y_[k + 1] * t * t * (3.0 - 2.0 * t) +
         h * slopes_[k + 1] * t * t * (t - 1.0);
}

// Maps the rule from [-1, 1] onto [0, v] with centre and half width c. Four points integrate a
// cubic exactly up to rounding, so v = 1 agrees with segment_exact_mass.
double SplinePdf::segment_mass(std::size_t k, double v) const noexcept {
  const double h = x_[k + 1] - x_[k];
  const double c = v / 2.0;
  return h * c *
         (kWeight1 * (segment_value(k, c - c * kNode1) + segment_value(k, c + c * kNode1)) +
          kWeight2 * (segment_value(k, c - c * kNode2) + segment_value(k, c + c * kNode2)));
}

CoreResult<void> SplinePdf::log_prob_batch(const EventStore& events, std::span<const double> params,
                                           std::span<double> out) const {
  if (!params.empty())
    return fail(CoreError::validation(format_message("SplinePdf expects 0 params, got {}", params.size())));
  if (auto ok = check_length("SplinePdf out", events.n_events(), out.size()); !ok) return ok;
  auto col = find_column(events, observable_);
  if (!col) return fail(col.error());

  const std::size_t n = x_.size();
  const double first = x_.front();
  const double last = x_.back();
  const std::span<const double> x = *col;
  for (std::size_t i = 0; i < x.size(); ++i) {
    double p;
    // Handling both ends here leaves only interior points for the search, so upper is at least 1.
    // The flat continuation adds nothing to the normaliser, which covers the knot range alone.
    if (x[i] <= first) {
      p = y_.front();
    } else if (x[i] >= last) {
      p = y_.back();
    } else {
      // upper_bound puts a point on an interior knot into the segment to its right: with knots 0,
      // 1, 2, x = 1 gives upper = 2, k = 1 and t = 0.
      const std::size_t upper = static_cast<std::size_t>(std::upper_bound(x_.begin(), x_.end(), x[i]) - x_.begin());
      const std::size_t k = std::min(upper - 1, n - 2);
      p = segment_value(k, (x[i] - x_[k]) / (x_[k + 1] - x_[k]));
      if (!(p >= kMinNormal)) p = kMinNormal;  // a NaN becomes the floor too
    }
    out[i] = std::log(p) - log_norm_;
  }
  return {};
}

CoreResult<void> SplinePdf::log_prob_grad_batch(const EventStore& events, std::span<const double> params,
                                                std::span<double> out_logp, std::span<double> out_grad) const {
  if (!out_grad.empty()) {
    return fail(CoreError::validation(
        format_message("SplinePdf out_grad must be empty (n_params=0), got len={}", out_grad.size())));
  }
  // The parameter count and the length of out_logp are checked there.
  return log_prob_batch(events, params, out_logp);
}

CoreResult<EventStore> SplinePdf::sample(std::span<const double> params, std::uint64_t n_events,
                                         std::span<const Bounds> support, RandomGenerator& rng) const {
  if (!params.empty())
    return fail(CoreError::validation(format_message("SplinePdf expects 0 params, got {}", params.size())));
  if (auto ok = check_one_pair("SplinePdf sample", support); !ok) return fail(ok.error());
  const auto [low, high] = support.front();

  const std::size_t n = x_.size();
  const double total = std::exp(log_norm_);
  std::vector<double> mass(n - 1);
  std::vector<double> table(n);
  table[0] = 0.0;
  for (std::size_t k = 0; k + 1 < n; ++k) {
    mass[k] = segment_exact_mass(x_[k + 1] - x_[k], y_[k], y_[k + 1], slopes_[k], slopes_[k + 1]);
    table[k + 1] = table[k] + mass[k] / total;
  }
  // Rounding in the running sum could leave the last entry off 1, so it is set exactly.
  table[n - 1] = 1.0;

  std::vector<double> values;
  values.reserve(n_events);
  for (std::uint64_t e = 0; e < n_events; ++e) {
    const double u = uniform(rng);
    const std::size_t j = static_cast<std::size_t>(std::upper_bound(table.begin(), table.end(), u) - table.begin());
    const std::size_t k = std::min(j - 1, n - 2);
    const double width = table[k + 1] - table[k];
    // A segment whose share vanished in rounding has no width to divide by, so its middle is
    // taken.
    const double frac = width > 0.0 ? (u - table[k]) / width : 0.5;
    // Back in unnormalised mass, the unit of segment_mass. With table 0, 0.25, 1 and masses 1, 3,
    // u = 0.625 picks k = 1, frac = 0.5 and target = 1.5.
    const double target = frac * mass[k];

    const double h = x_[k + 1] - x_[k];
    const double tol = 1e-14 * std::max(std::fabs(h), 1.0);
    double lo = x_[k];
    double hi = x_[k + 1];
    for (int step = 0; step < kMaxHalvings; ++step) {
      const double mid = (hi + lo) / 2.0;
      const double v = std::clamp((mid - x_[k]) / h, 0.0, 1.0);
      const double m = std::fabs(v) < 1e-30 ? 0.0 : segment_mass(k, v);
      // The curve is positive, so mass grows with mid and the root stays between lo and hi.
      if (target > m) {
        lo = mid;
      } else {
        hi = mid;
      }
      if (hi - lo < tol) break;
    }
    // The knots may lie a rounding step outside the support pair: clamp, so
    // the store's range test always passes.
    values.push_back(clamp_to((lo + hi) / 2.0, low, high));
  }
  return single_column_store(observable_, low, high, std::move(values));
}

}  // namespace qx::unbinned::pdf
