// The single and double Crystal Ball densities: analytic normaliser over the
// observable's range (tail integrals in closed form plus the normal
// distribution function for the core), analytic gradient, flat-envelope
// rejection sampler.
#include "unbinned/pdf/crystal_ball.hpp"

#include <cmath>
#include <optional>

#include "core/format_message.hpp"
#include "unbinned/pdf/common.hpp"

namespace qx::unbinned::pdf {

using core::CoreError;
using core::CoreResult;
using core::fail;
using core::format_message;
using namespace detail;

// log_a and b are chosen so that tail and core meet at the join with equal value and slope. For
// alpha = 1, n = 2: b = 1 and log_a = 2 ln 2 - 0.5, so at t = -1 the tail gives log_a - 2 ln 2 =
// -0.5, the core's -t^2 / 2, and the slope n / (b - t) = 1 equals -t. Needs alpha > 0 and n > 0,
// which check_tail establishes beforehand.
CrystalBallTail CrystalBallTail::make(double alpha, double n) noexcept {
  return CrystalBallTail{alpha, n, n * std::log(n / alpha) - 0.5 * alpha * alpha, n / alpha - alpha};
}

namespace {

// Zero is refused as well as NaN and infinity, so an empty interval or a tail that underflows
// fails the whole call. Callers should ask only for intervals with t1 < t2.
CoreResult<double> checked_tail(double value, std::string_view side) {
  if (std::isfinite(value) && value > 0.0) return value;
  return fail(
      CoreError::validation(format_message("CrystalBall tail integral ({}) is not finite/positive: {}", side, value)));
}

// The bracketed term of dI/dn for one limit, A P * (-log(s) - (m / alpha) / s)
// with s = b - t (left) or b + t (right); 0 at an infinite limit, where P = 0.
double dn_limit_term(double p, double s, double m, double alpha) {
  // At an infinite s the bracket is -infinity, and a plain 0 * -infinity would give NaN.
  return limit_product(p, -std::log(s) - (m / alpha) / s);
}

// The parameters of one call, validated. The right tail is used only by the
// double-sided density.
struct Shape {
  double mu = 0.0;
  double sigma = 0.0;
  double r = 0.0;  // 1 / sigma
  // The only tail of the single-sided density, on the low side of the peak.
  CrystalBallTail left;
  CrystalBallTail right;
  bool two_sided = false;

  // The unnormalised log-density at t. The single-sided density takes
  // t = -alpha into its tail, the double-sided one into its core.
  double g(double t) const {
    if (!two_sided) {
      if (t > -left.alpha) return -0.5 * t * t;
      // In the tail t <= -alpha, so b - t is at least n / alpha and the logarithm is defined.
      return left.log_a - left.n * std::log(left.b - t);
    }
    if (t < -left.alpha) return left.log_a - left.n * std::log(left.b - t);
    // The right tail is the left one mirrored: t changes sign, so b - t becomes b + t.
    if (t > right.alpha) return right.log_a - right.n * std::log(right.b + t);
    return -0.5 * t * t;
  }
};

struct Names {
  // The type name goes in front of shared messages. count_message is a whole format string with
  // one placeholder, for the number of parameters received.
  std::string_view type;
  std::string_view count_message;
};
constexpr Names kSingle{"CrystalBallPdf", "CrystalBallPdf expects 4 params (mu, sigma, alpha, n), got {}"};
constexpr Names kDouble{"DoubleCrystalBallPdf",
                        "DoubleCrystalBallPdf expects 6 params (mu, sigma, alpha_l, n_l, alpha_r, n_r), got {}"};

CoreResult<void> check_tail(double alpha, double n) {
  if (!(std::isfinite(alpha) && alpha > 0.0)) {
    return fail(CoreError::validation(format_message("CrystalBall alpha must be finite and > 0, got {}", alpha)));
  }
  // The tail falls as the power -n, so its integral out to infinity is finite only for n > 1. The
  // closed forms also divide by n - 1.
  if (!(std::isfinite(n) && n > 1.0)) {
    return fail(CoreError::validation(format_message("CrystalBall n must be finite and > 1, got {}", n)));
  }
  return {};
}

// Parameter count, then (sample only) the support count, then mu and sigma,
// then each tail's alpha and n, left first.
CoreResult<Shape> validate(const Names& names, bool two_sided, std::span<const double> params,
                           std::optional<std::span<const Bounds>> support) {
  const std::size_t expected = two_sided ? 6 : 4;
  // Must come before any params[i] is read.
  if (params.size() != expected) return fail(CoreError::validation(format_message(names.count_message, params.size())));
  // Only the sampler passes a support; the density calls pass nullopt and take their range from
  // the event store.
  if (support) {
    if (auto ok = check_one_pair(format_message("{} sample", names.type), *support); !ok) return fail(ok.error());
  }
  Shape s;
  s.mu = params[0];
  s.sigma = params[1];
  if (!std::isfinite(s.mu) || !std::isfinite(s.sigma) || !(s.sigma > 0.0)) {
    return fail(CoreError::validation(
        format_message("{} parameters must be finite with sigma > 0, got mu={}, sigma={}", names.type, s.mu, s.sigma)));
  }
  if (auto ok = check_tail(params[2], params[3]); !ok) return fail(ok.error());
  if (two_sided) {
    // Both tails are tested before the left one is built, and the left is tested first, so it is
    // the one reported when both are bad.
    if (auto ok = check_tail(params[4], params[5]); !ok) return fail(ok.error());
    s.right = CrystalBallTail::make(params[4], params[5]);
  }
  s.left = CrystalBallTail::make(params[2], params[3]);
  s.two_sided = two_sided;
  s.r = 1.0 / s.sigma;
  return s;
}

// The normaliser N over [t_lo, t_hi] with, when asked, each tail's
// derivatives (0 for a tail whose integral is not taken).
struct Norm {
  // The integral of exp(g) over t, not over x. The factor sigma from dx = sigma dt is left out
  // here and enters the log-density as log_sigma.
  double value = 0.0;
  TailIntegral left;
  TailIntegral right;
};

// Splits [t_lo, t_hi] at the joins and adds the pieces: closed-form integrals for the tails,
// sqrt(2 pi) times a normal mass for the core. Either end may be infinite.
CoreResult<Norm> normalise(const Names& names, const Shape& s, double t_lo, double t_hi, bool with_grad) {
  Norm norm;
  // Stores its result in norm.left and returns only success or failure; the caller adds the value
  // to the total. Without with_grad the derivatives keep their defaults.
  auto add_left = [&](double t1, double t2) -> CoreResult<void> {
    if (with_grad) {
      auto ti = tail_integral_left_grad(s.left, t1, t2);
      if (!ti) return fail(ti.error());
      norm.left = *ti;
    } else {
      auto ti = tail_integral_left(s.left, t1, t2);
      if (!ti) return fail(ti.error());
      norm.left.value = *ti;
    }
    return {};
  };

  if (!s.two_sided) {
    const double alpha = s.left.alpha;
    // Three cases for the single join. With alpha = 1.5, the range [-4, -2] is all tail, [-1, 2]
    // is all core, and [-4, 2] is split into the tail [-4, -1.5] and the core [-1.5, 2].
    if (-alpha >= t_hi) {
      if (auto ok = add_left(t_lo, t_hi); !ok) return fail(ok.error());
      norm.value = norm.left.value;
    } else if (t_lo >= -alpha) {
      // norm.left stays untouched here, so the normaliser contributes nothing to the alpha and n
      // gradients.
      norm.value = kSqrt2Pi * normal_mass(t_lo, t_hi);
    } else {
      if (auto ok = add_left(t_lo, -alpha); !ok) return fail(ok.error());
      norm.value = norm.left.value + kSqrt2Pi * normal_mass(-alpha, t_hi);
    }
  } else {
    double total = 0.0;
    if (t_lo < -s.left.alpha) {
      // The upper limit is cut at t_hi for a range that ends before the join.
      if (auto ok = add_left(t_lo, std::fmin(-s.left.alpha, t_hi)); !ok) return fail(ok.error());
      total += norm.left.value;
    }
    const double hi = std::fmin(s.right.alpha, t_hi);
    const double lo = std::fmax(-s.left.alpha, t_lo);
    // hi <= lo means that the range misses the core. With both alphas 1 and the range [2, 5], hi =
    // 1 and lo = 2, so only the right tail from t1 = 2 to 5 is added.
    if (hi > lo) total += kSqrt2Pi * normal_mass(lo, hi);
    if (s.right.alpha < t_hi) {
      const double t1 = std::fmax(s.right.alpha, t_lo);
      if (with_grad) {
        auto ti = tail_integral_right_grad(s.right, t1, t_hi);
        if (!ti) return fail(ti.error());
        norm.right = *ti;
      } else {
        auto ti = tail_integral_right(s.right, t1, t_hi);
        if (!ti) return fail(ti.error());
        norm.right.value = *ti;
      }
      total += norm.right.value;
    }
    norm.value = total;
  }
  // Also catches a range so far out in the core's Gaussian that its mass underflows to 0. The
  // logarithm in prepare and the divisions by N rely on this test.
  if (!(std::isfinite(norm.value) && norm.value > 0.0)) {
    return fail(CoreError::validation(
        format_message("{} normalization integral is not finite/positive: {}", names.type, norm.value)));
  }
  return norm;
}

struct Prepared {
  Shape shape;
  // Holds a view of the event column, so a Prepared must not outlive the store it was made from.
  ColumnAndRange data;
  double t_lo = 0.0;
  double t_hi = 0.0;
  Norm norm;
  double log_norm = 0.0;
  double log_sigma = 0.0;
};

// Everything before the per-event loop, in check order.
CoreResult<Prepared> prepare(const Names& names, bool two_sided, const std::string& observable,
                             const EventStore& events, std::span<const double> params, std::size_t out_len,
                             std::optional<std::size_t> grad_len) {
  Prepared p;
  auto shape = validate(names, two_sided, params, std::nullopt);
  if (!shape) return fail(shape.error());
  p.shape = *shape;
  const std::size_t n = events.n_events();
  // grad_len is set only for a gradient call. It selects the list tests here and makes normalise
  // compute the tail derivatives as well.
  if (!grad_len) {
    if (auto ok = check_length(format_message("{} out", names.type), n, out_len); !ok) return fail(ok.error());
  } else {
    if (auto ok = check_length(format_message("{} out_logp", names.type), n, out_len); !ok) return fail(ok.error());
    if (auto ok = check_length(format_message("{} out_grad", names.type), params.size() * n, *grad_len); !ok) {
      return fail(ok.error());
    }
  }
  auto cr = ordered_column_and_range(events, observable);
  if (!cr) return fail(cr.error());
  p.data = *cr;
  // An infinite range end stays infinite in t; the power and limit helpers then give 0 for its
  // terms.
  p.t_lo = (cr->low - p.shape.mu) * p.shape.r;
  p.t_hi = (cr->high - p.shape.mu) * p.shape.r;
  auto norm = normalise(names, p.shape, p.t_lo, p.t_hi, grad_len.has_value());
  if (!norm) return fail(norm.error());
  p.norm = *norm;
  p.log_norm = std::log(norm->value);
  p.log_sigma = std::log(p.shape.sigma);
  return p;
}

// Derivatives of log N in mu and sigma from the density at the two ends.
struct EndTerms {
  double d_mu = 0.0;
  double d_sigma = 0.0;
};
EndTerms end_terms(const Prepared& p) {
  const double f_lo = std::exp(p.shape.g(p.t_lo));
  const double f_hi = std::exp(p.shape.g(p.t_hi));
  const double r = p.shape.r;
  const double n = p.norm.value;
  // mu and sigma enter N only through its limits: dt/dmu = -r and dt/dsigma = -t r. Hence dN/dmu =
  // r (f_lo - f_hi), and in sigma each density is weighted by its t. At an infinite end f is 0,
  // and limit_product keeps t f at its limit 0 instead of NaN.
  return EndTerms{r * (f_lo - f_hi) / n, r * (limit_product(p.t_lo, f_lo) - limit_product(p.t_hi, f_hi)) / n};
}

// Per-event constants of one tail's alpha and n derivatives of g.
struct TailTerms {
  double d_alpha_const = 0.0;  // -(alpha + n / alpha)
  double d_alpha_coef = 0.0;   // n * -(n / alpha^2 + 1), over (b -+ t)
  double d_n_const = 0.0;      // log(n / alpha) + 1
  double n_over_alpha = 0.0;   // over (b -+ t)
  double norm_alpha = 0.0;     // d log N / d alpha
  double norm_n = 0.0;         // d log N / d n
};
// norm is the full N, not this tail's own integral, because d log N = dI / N when only this tail
// depends on its alpha and n.
TailTerms tail_terms(const CrystalBallTail& t, const TailIntegral& ti, double norm) {
  const double a = t.alpha;
  const double n = t.n;
  return TailTerms{-(a + n / a), n * -(n / (a * a) + 1.0), std::log(n / a) + 1.0,
                   n / a,        ti.d_alpha / norm,        ti.d_n / norm};
}

CoreResult<EventStore> rejection_sample(const Names& names, bool two_sided, const std::string& observable,
                                        std::span<const double> params, std::uint64_t n,
                                        std::span<const Bounds> support, RandomGenerator& rng) {
  // Passing the support makes validate check that it holds exactly one pair, which support.front()
  // below needs.
  auto shape = validate(names, two_sided, params, support);
  if (!shape) return fail(shape.error());
  if (auto ok = check_finite_support(names.type, support.front()); !ok) return fail(ok.error());
  const auto [low, high] = support.front();
  const double t_a = (low - shape->mu) * shape->r;
  const double t_b = (high - shape->mu) * shape->r;
  // Distinct ends can still coincide in t. With low = 0, high = 1 and mu = 1e20, both differences
  // round to -1e20.
  if (!(t_a < t_b)) {
    return fail(CoreError::validation(
        format_message("{} sample has degenerate t-range: t_a={}, t_b={}", names.type, t_a, t_b)));
  }
  std::vector<double> values;
  values.reserve(n);
  const double span = t_b - t_a;
  for (std::uint64_t i = 0; i < n; ++i) {
    int retries = 0;
    for (;;) {
      // A proposal is uniform in t under a flat envelope of height 1, which holds because g peaks
      // at g(0) = 0. The accepted share is the mean of exp(g) over the range: about 2.51 / 10, or
      // 25%, for a pure core on [-5, 5].
      const double t = uniform(rng) * span + t_a;
      const double g = shape->g(t);
      // The position is drawn before the acceptance uniform, and swapping them would change the
      // sample for a given generator state. The uniform is above 0, so a density that underflows
      // to 0 is not accepted.
      if (std::exp(g) >= uniform(rng)) {
        // Rounding in the way back from t to x can step just past an end, hence the clamp.
        values.push_back(clamp_to(t * shape->sigma + shape->mu, low, high));
        break;
      }
      // retries counts from 0 for each event, so the failure comes at the 100,001st rejected
      // proposal. It ends the whole call, and values already drawn are dropped.
      if (retries > kMaxRejections - 1) {
        return fail(
            CoreError::computation(format_message("{} sample rejection loop exceeded max iterations", names.type)));
      }
      ++retries;
    }
  }
  return single_column_store(observable, low, high, std::move(values));
}

}  // namespace

// The tail integrals are formed from A (b -+ t)^-m = exp(log_a - m ln(b -+ t)),
// never from A alone: A = exp(log_a) overflows from n ln(n / alpha) > 709
// (n near 145 at alpha = 1) although every integral stays finite.
namespace {

// A (b -+ t)^-k at s = b -+ t; 0 at an infinite limit.
double scaled_power(double log_a, double k, double s) { return std::exp(log_a - k * std::log(s)); }

TailIntegral tail_grad(const CrystalBallTail& tail, double i, double s_near, double s_far) {
  // s_near / s_far: the limit where the integrand is larger / smaller
  // (left tail: near = t2; right tail: near = t1).
  const double alpha = tail.alpha;
  const double n = tail.n;
  const double m = n - 1.0;
  // p carries the power n - 1 of the integral itself, q the power n that appears once b is
  // differentiated.
  const double p_near = scaled_power(tail.log_a, m, s_near);
  const double p_far = scaled_power(tail.log_a, m, s_far);
  const double q_near = scaled_power(tail.log_a, n, s_near);
  const double q_far = scaled_power(tail.log_a, n, s_far);
  TailIntegral out;
  out.value = i;
  // The derivative at fixed limits. The join moves with alpha too, but tail and core are equal
  // there, so what one piece gains the other loses and no boundary term is needed.
  out.d_alpha = i * (-(alpha + n / alpha)) - (-(n / (alpha * alpha) + 1.0)) * (q_near - q_far);
  // Product rule on A P / m: the first term comes from A, -i / m from 1 / m, and the rest from P,
  // whose exponent and b both depend on n.
  out.d_n = i * (std::log(n / alpha) + 1.0) - i / m +
            (dn_limit_term(p_near, s_near, m, alpha) - dn_limit_term(p_far, s_far, m, alpha)) / m;
  return out;
}

}  // namespace

// The antiderivative of A (b - t)^-n is A (b - t)^-m / m with m = n - 1. t2 is nearer the join and
// has the larger power, so t1 < t2 gives a positive result. For alpha = 1, n = 2 from -infinity to
// -1, A = 4 exp(-0.5) = 2.426 and the integral is 2.426 / 2 = 1.213.
CoreResult<double> tail_integral_left(const CrystalBallTail& tail, double t1, double t2) {
  const double m = tail.n - 1.0;
  return checked_tail((scaled_power(tail.log_a, m, tail.b - t2) - scaled_power(tail.log_a, m, tail.b - t1)) / m,
                      "left");
}

CoreResult<double> tail_integral_right(const CrystalBallTail& tail, double t1, double t2) {
  const double m = tail.n - 1.0;
  // Mirrored, so t1 is now the limit near the join and its term comes first.
  return checked_tail((scaled_power(tail.log_a, m, tail.b + t1) - scaled_power(tail.log_a, m, tail.b + t2)) / m,
                      "right");
}

CoreResult<TailIntegral> tail_integral_left_grad(const CrystalBallTail& tail, double t1, double t2) {
  auto value = tail_integral_left(tail, t1, t2);
  if (!value) return fail(value.error());
  // Near limit first: t2 here, but t1 in the right-hand version. Swapping them would flip the sign
  // of the limit terms.
  return tail_grad(tail, *value, tail.b - t2, tail.b - t1);
}

CoreResult<TailIntegral> tail_integral_right_grad(const CrystalBallTail& tail, double t1, double t2) {
  auto value = tail_integral_right(tail, t1, t2);
  if (!value) return fail(value.error());
  return tail_grad(tail, *value, tail.b + t1, tail.b + t2);
}

// ---- CrystalBallPdf ----

CoreResult<void> CrystalBallPdf::log_prob_batch(const EventStore& events, std::span<const double> params,
                                                std::span<double> out) const {
  auto p = prepare(kSingle, false, observable_, events, params, out.size(), std::nullopt);
  if (!p) return fail(p.error());
  const Shape& s = p->shape;
  const double shift = p->log_norm;
  const std::span<const double> x = p->data.x;
  // The log of exp(g) / (sigma N). out is written only after every check in prepare has passed, so
  // a failed call leaves it as it was.
  for (std::size_t i = 0; i < x.size(); ++i) out[i] = s.g((x[i] - s.mu) * s.r) - p->log_sigma - shift;
  return {};
}

CoreResult<void> CrystalBallPdf::log_prob_grad_batch(const EventStore& events, std::span<const double> params,
                                                     std::span<double> out_logp, std::span<double> out_grad) const {
  auto p = prepare(kSingle, false, observable_, events, params, out_logp.size(), out_grad.size());
  if (!p) return fail(p.error());
  const Shape& s = p->shape;
  const EndTerms ends = end_terms(*p);
  const TailTerms tt = tail_terms(s.left, p->norm.left, p->norm.value);
  const CrystalBallTail& tail = s.left;
  const double r = s.r;
  const std::span<const double> x = p->data.x;
  for (std::size_t i = 0; i < x.size(); ++i) {
    const double t = (x[i] - s.mu) * r;
    // One row of four per event, in the order mu, sigma, alpha, n: event 3 starts at index 12.
    double* row = out_grad.data() + 4 * i;
    double g, gp, d_alpha = 0.0, d_n = 0.0;
    // Must split at the same point as Shape::g, so that this log-density agrees with
    // log_prob_batch.
    if (t > -tail.alpha) {
      g = -0.5 * t * t;
      gp = -t;
    } else {
      const double bt = tail.b - t;
      g = tail.log_a - tail.n * std::log(bt);
      // gp is dg/dt.
      gp = tail.n / bt;
      // Both derivatives vanish at the join, so the gradient is continuous there. For alpha = 1, n
      // = 2 and bt = 2, d_alpha = -3 + 6 / 2 = 0 and d_n = ln 2 + 1 - ln 2 - 1 = 0.
      d_alpha = tt.d_alpha_const - tt.d_alpha_coef / bt;
      d_n = tt.d_n_const - std::log(bt) - tt.n_over_alpha / bt;
    }
    out_logp[i] = g - p->log_sigma - p->log_norm;
    row[0] = -gp * r - ends.d_mu;
    // Chain rule with dt/dsigma = -t r; the separate -r is the derivative of -log(sigma).
    row[1] = (-t) * r * gp - r - ends.d_sigma;
    // The normaliser's share is subtracted for core events too, where d_alpha itself is 0.
    row[2] = d_alpha - tt.norm_alpha;
    row[3] = d_n - tt.norm_n;
  }
  return {};
}

CoreResult<EventStore> CrystalBallPdf::sample(std::span<const double> params, std::uint64_t n,
                                              std::span<const Bounds> support, RandomGenerator& rng) const {
  return rejection_sample(kSingle, false, observable_, params, n, support, rng);
}

// ---- DoubleCrystalBallPdf ----

CoreResult<void> DoubleCrystalBallPdf::log_prob_batch(const EventStore& events, std::span<const double> params,
                                                      std::span<double> out) const {
  auto p = prepare(kDouble, true, observable_, events, params, out.size(), std::nullopt);
  if (!p) return fail(p.error());
  const Shape& s = p->shape;
  const std::span<const double> x = p->data.x;
  for (std::size_t i = 0; i < x.size(); ++i) out[i] = s.g((x[i] - s.mu) * s.r) - p->log_sigma - p->log_norm;
  return {};
}

CoreResult<void> DoubleCrystalBallPdf::log_prob_grad_batch(const EventStore& events, std::span<const double> params,
                                                           std::span<double> out_logp,
                                                           std::span<double> out_grad) const {
  auto p = prepare(kDouble, true, observable_, events, params, out_logp.size(), out_grad.size());
  if (!p) return fail(p.error());
  const Shape& s = p->shape;
  const EndTerms ends = end_terms(*p);
  // A tail outside the range has zero integral derivatives, so its normaliser terms are 0.
  const TailTerms lt = tail_terms(s.left, p->norm.left, p->norm.value);
  const TailTerms rt = tail_terms(s.right, p->norm.right, p->norm.value);
  const double r = s.r;
  const std::span<const double> x = p->data.x;
  for (std::size_t i = 0; i < x.size(); ++i) {
    const double t = (x[i] - s.mu) * r;
    double* row = out_grad.data() + 6 * i;
    double g, gp, da_l = 0.0, dn_l = 0.0, da_r = 0.0, dn_r = 0.0;
    // Both joins belong to the core, as in the double-sided branch of Shape::g.
    if (t < -s.left.alpha) {
      const double bt = s.left.b - t;
      g = s.left.log_a - s.left.n * std::log(bt);
      gp = s.left.n / bt;
      da_l = lt.d_alpha_const - lt.d_alpha_coef / bt;
      dn_l = lt.d_n_const - std::log(bt) - lt.n_over_alpha / bt;
    } else if (t > s.right.alpha) {
      const double bt = s.right.b + t;
      g = s.right.log_a - s.right.n * std::log(bt);
      // Negative, because the right tail falls as t grows.
      gp = -s.right.n / bt;
      da_r = rt.d_alpha_const - rt.d_alpha_coef / bt;
      dn_r = rt.d_n_const - std::log(bt) - rt.n_over_alpha / bt;
    } else {
      g = -0.5 * t * t;
      gp = -t;
    }
    out_logp[i] = g - p->log_sigma - p->log_norm;
    row[0] = -gp * r - ends.d_mu;
    row[1] = (-t) * r * gp - r - ends.d_sigma;
    // An event lies in at most one tail, so at least one of the pairs row[2..3] and row[4..5]
    // holds only the normaliser's share.
    row[2] = da_l - lt.norm_alpha;
    row[3] = dn_l - lt.norm_n;
    row[4] = da_r - rt.norm_alpha;
    row[5] = dn_r - rt.norm_n;
  }
  return {};
}

CoreResult<EventStore> DoubleCrystalBallPdf::sample(std::span<const double> params, std::uint64_t n,
                                                    std::span<const Bounds> support, RandomGenerator& rng) const {
  return rejection_sample(kDouble, true, observable_, params, n, support, rng);
}

}  // namespace qx::unbinned::pdf
