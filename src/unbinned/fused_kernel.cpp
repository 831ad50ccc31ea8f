// Plan detection, per-evaluation constants and the event loops of the fused
// Gaussian-plus-exponential and Crystal-Ball-plus-exponential kernels.
#include "unbinned/fused_kernel.hpp"

#include <cmath>
#include <limits>

#include "compute/cpu_features.hpp"
#include "core/format_message.hpp"
#include "core/parallel.hpp"
#include "unbinned/fused_kernel_internal.hpp"
#include "unbinned/invalid.hpp"
#include "unbinned/pdf/common.hpp"
#include "unbinned/pdf/exponential.hpp"

namespace qx::unbinned {

using core::CoreError;
using core::CoreResult;
using core::fail;
using core::format_message;
using fused_detail::GaussConsts;

namespace {

constexpr double kNegInf = -std::numeric_limits<double>::infinity();
constexpr double kMinNormal = 2.2250738585072014e-308;
constexpr double kSqrt2Pi = 2.5066282746310002;
constexpr double kLnSqrt2Pi = 0.9189385332046727;

using Sums = std::array<double, 8>;

// Entry order of the Crystal Ball kernel's sums (the Gaussian kernel's
// are fused_detail::GaussSum).
enum CbSum : std::size_t { kCbLogL = 0, kCbYieldPeak, kCbYieldExp, kCbMu, kCbSigma, kCbAlpha, kCbN, kCbLambda };

// exp(-(ln(2 pi)/2 + z^2/2)).
double std_normal_pdf(double z) { return std::exp(-(kLnSqrt2Pi + (z * 0.5) * z)); }

// a * b with an exact zero factor winning over an infinite one: the limit of
// a vanishing density times an infinite coordinate at an infinite range end.
double limit_product(double a, double b) { return pdf::detail::limit_product(a, b); }

// Larger of the two, passing over a NaN on one side: (NaN, 2) gives 2 because the comparison is
// false, and (2, NaN) gives 2 through the isnan test. The result is NaN only when both are.
double max_nan_yield(double a, double b) { return (a > b || std::isnan(b)) ? a : b; }

// ln of the integral of exp(lambda x) over [low, high]; on a finite range
// the density's own (pdf::exp_log_norm), so that both paths agree in any
// unit.
CoreResult<double> exp_ln_norm(double lambda, double low, double high) {
  // Ranges with an infinite end, or without positive width, fall through to the closed form below.
  if (const double width = high - low; std::isfinite(width) && width > 0.0) {
    auto norm = pdf::exp_log_norm(lambda, low, high);
    if (!norm) return fail(norm.error());
    return norm->log_norm;
  }
  if (std::fabs(lambda) < 1e-12) {
    const double width = high - low;
    // A flat density has no finite integral over an infinite range, so the call fails instead of
    // returning an infinite normaliser.
    if (!(std::isfinite(width) && width > 0.0)) {
      return invalid(format_message("invalid bounds for fused exp: ({}, {})", low, high));
    }
    return std::log(width);
  }
  // The integral is |exp(e_hi) - exp(e_lo)| / |lambda|. Taking the larger exponent out of the
  // difference keeps exp from overflowing and serves both signs of lambda. For lambda = -2 on [0,
  // inf) the exponents are 0 and -inf, so log1p gives 0 and the result is -ln 2, the log of 1/2.
  const double e_hi = high * lambda;
  const double e_lo = low * lambda;
  double ln_norm;
  // Equal exponents mean an empty integral. The case is taken apart because two equal infinities
  // would make lo - hi a NaN.
  if (e_hi == e_lo) {
    ln_norm = kNegInf;
  } else {
    const double hi = e_hi > e_lo ? e_hi : e_lo;
    const double lo = e_hi > e_lo ? e_lo : e_hi;
    ln_norm = std::log1p(-std::exp(lo - hi)) + hi;
  }
  return ln_norm - std::log(std::fabs(lambda));
}

// The constants of the Crystal Ball kernel.
struct CbConsts {
  // s is 1 / sigma. The power tail is exp(log_a) (b - t)^-n in the reduced coordinate t = (x - mu)
  // s.
  double mu = 0.0, s = 0.0, alpha = 0.0, n = 0.0, log_a = 0.0, b = 0.0;
  double ln_norm_peak = 0.0, ln_nu_peak = 0.0;
  double lambda = 0.0, ln_norm_exp = 0.0, ln_nu_exp = 0.0;
  double nu_peak = 0.0, nu_exp = 0.0, mean_exp = 0.0;
  // Derivatives of the log of the integral over t: g_mu and g_sigma in mu and sigma, t_alpha and
  // t_n in the tail parameters. The ln(sigma) part of ln_norm_peak is not in g_sigma; cb_event
  // subtracts it as a separate s.
  double g_mu = 0.0, g_sigma = 0.0, t_alpha = 0.0, t_n = 0.0;
  // da_* are the derivatives of log_a. db_* are the derivatives of b already multiplied by n, so
  // the event loop only has to divide them by b - t.
  double da_alpha = 0.0, da_n = 0.0, db_alpha = 0.0, db_n = 0.0;
  bool want_grad = false;

  // Log of the unnormalised peak: Gaussian above -alpha, power law at and below it. In the tail b
  // - t is at least n / alpha, so the log is defined. The pieces meet at the join: with alpha = 1
  // and n = 2, log_a is 0.886 and b is 1, and t = -1 gives 0.886 - 2 ln 2 = -0.5, the Gaussian
  // value.
  double ln_g(double t) const { return t > -alpha ? (t * -0.5) * t : log_a - n * std::log(b - t); }
};

// The events of one channel and the kernel's constants.
struct Setup {
  // Only the constants that belong to kind are filled; the other set keeps its defaults. The spans
  // do not own the events, so the store must outlive the sums.
  FusedPlan::Kind kind = FusedPlan::Kind::GaussianExponential;
  std::span<const double> x;
  std::optional<std::span<const double>> w;
  GaussConsts gauss;
  CbConsts cb;
};

// ---- Gaussian kernel

void gauss_event(const GaussConsts& c, double x, double w, Sums& acc) {
  // Besides saving work, this keeps 0 * -inf, a NaN, out of the sum when the density vanishes at
  // an event of zero weight.
  if (w == 0.0) return;
  const double z = (x - c.mu) * c.s;
  // peak and expo are the logs of yield times normalised density, one for each process.
  const double peak = ((((z * -0.5) * z) - kLnSqrt2Pi) - c.ln_norm_peak) + c.ln_nu_peak;
  const double expo = ((c.lambda * x) - c.ln_norm_exp) + c.ln_nu_exp;
  const double m = max_nan_yield(peak, expo);
  // v is the log of the summed densities. Subtracting m makes the larger exponent 0, so the inner
  // sum does not underflow: peak = -800 and expo = -801 give -800 + ln(1 + exp(-1)) = -799.69,
  // where exp(-800) alone would be 0. When both terms are -inf, subtracting m would give NaN, so
  // -inf is set directly.
  const double v = std::isfinite(m) ? m + std::log(std::exp(expo - m) + std::exp(peak - m)) : kNegInf;
  acc[fused_detail::kLogL] += w * v;
  if (!c.want_grad) return;
  // r_peak and r_exp are the shares of the two processes in the event's density. Each derivative
  // below is such a share times the derivative of that process's own log term.
  const double r_peak = std::exp(peak - v);
  const double r_exp = std::exp(expo - v);
  // The derivative of ln(nu) is 1 / nu; the test keeps a zero yield from producing 0 / 0.
  if (c.nu_peak > 0.0) acc[fused_detail::kYieldPeak] += w * r_peak / c.nu_peak;
  if (c.nu_exp > 0.0) acc[fused_detail::kYieldExp] += w * r_exp / c.nu_exp;
  acc[fused_detail::kLambda] += (r_exp * w) * (x - c.mean_exp);
  acc[fused_detail::kMu] += (w * r_peak) * (z * c.s - c.g_mu);
  // The derivative of -z^2/2 in sigma is z^2 s, and the -s comes from the ln(sigma) in the
  // normaliser.
  acc[fused_detail::kSigma] += (w * r_peak) * ((z * z - 1.0) * c.s - c.g_sigma);
}

// The sums of events [begin, end) as one range: groups of four in lanes,
// combined (l0 + l1) + (l2 + l3), then the remaining events one by one.
Sums gauss_range(const Setup& st, std::size_t begin, std::size_t end) {
  const std::size_t n = end - begin;
  const std::size_t groups = n / 4;
  // Both pointers start at begin, so groups are counted from the start of the range and the
  // grouping depends on where the range begins. Moving range limits can change the rounding of the
  // sums.
  const double* x = st.x.data() + begin;
  const double* w = st.w ? st.w->data() + begin : nullptr;
  fused_detail::GaussLaneSums lanes{};
  if (groups > 0) {
    if (compute::avx2_usable()) {
      fused_detail::gauss_groups_avx2(st.gauss, x, w, groups, lanes);
    } else {
      fused_detail::gauss_groups_scalar(st.gauss, x, w, groups, lanes);
    }
  }
  Sums sums{};
  // The order of these additions is part of the result: floating-point addition is not
  // associative, so another order could change the last bits.
  for (std::size_t k = 0; k < fused_detail::kGaussSums; ++k) {
    sums[k] = (lanes[k][0] + lanes[k][1]) + (lanes[k][2] + lanes[k][3]);
  }
  // With n = 10 there are two groups, and events 8 and 9 of the range are added here.
  for (std::size_t i = 4 * groups; i < n; ++i) gauss_event(st.gauss, x[i], w ? w[i] : 1.0, sums);
  return sums;
}

// ---- Crystal Ball kernel

void cb_event(const CbConsts& c, double x, double w, Sums& acc) {
  if (w == 0.0) return;
  const double t = (x - c.mu) * c.s;
  const double peak = (c.ln_g(t) - c.ln_norm_peak) + c.ln_nu_peak;
  const double expo = ((c.lambda * x) - c.ln_norm_exp) + c.ln_nu_exp;
  const double m = max_nan_yield(peak, expo);
  // The same scaled sum of exponentials as in gauss_event, with ln_g in place of the Gaussian
  // exponent.
  const double v = std::isfinite(m) ? m + std::log(std::exp(expo - m) + std::exp(peak - m)) : kNegInf;
  acc[kCbLogL] += w * v;
  if (!c.want_grad) return;
  const double r_peak = std::exp(peak - v);
  const double r_exp = std::exp(expo - v);
  if (c.nu_peak > 0.0) acc[kCbYieldPeak] += w * r_peak / c.nu_peak;
  if (c.nu_exp > 0.0) acc[kCbYieldExp] += w * r_exp / c.nu_exp;
  acc[kCbLambda] += (r_exp * w) * (x - c.mean_exp);
  double k, v_alpha, v_n;
  // This test must stay the same as the one in ln_g, or value and derivatives would come from
  // different pieces. k is the derivative of ln_g in t: -t in the core, n / (b - t) in the tail.
  // The core does not depend on alpha or n, hence the zeros.
  if (t > -c.alpha) {
    k = -t;
    v_alpha = 0.0;
    v_n = 0.0;
  } else {
    const double u = c.b - t;
    k = c.n / u;
    v_alpha = c.da_alpha - c.db_alpha / u;
    v_n = (c.da_n - std::log(u)) - c.db_n / u;
  }
  const double rw = r_peak * w;
  // t falls by s per unit of mu and by t s per unit of sigma, so the chain rule multiplies k by -s
  // here and by -t s in the next sum.
  acc[kCbMu] += (k * -c.s - c.g_mu) * rw;
  acc[kCbSigma] += (((-t * c.s) * k - c.s) - c.g_sigma) * rw;
  // An event in the core still contributes through t_alpha and t_n, because the tail parameters
  // change the shared normaliser.
  acc[kCbAlpha] += (v_alpha - c.t_alpha) * rw;
  acc[kCbN] += (v_n - c.t_n) * rw;
}

void cb_range(const Setup& st, std::size_t begin, std::size_t end, Sums& acc) {
  for (std::size_t i = begin; i < end; ++i) cb_event(st.cb, st.x[i], st.w ? (*st.w)[i] : 1.0, acc);
}

// ---- set-up

CoreResult<void> gauss_setup(GaussConsts& c, double mu, double sigma, double low, double high, bool want_grad) {
  c.mu = mu;
  c.s = 1.0 / sigma;
  const double z_lo = (low - mu) * c.s;
  const double z_hi = (high - mu) * c.s;
  double z = pdf::detail::normal_mass(z_lo, z_hi);
  // A range far from the peak can have a mass that underflows to 0. The floor keeps the log
  // finite, at about -708.4, and the divisions below defined; the negated test also catches NaN.
  if (!(std::isfinite(z) && z > 0.0)) z = kMinNormal;
  c.ln_norm_peak = std::log(sigma) + std::log(z);
  if (want_grad) {
    const double p_lo = std_normal_pdf(z_lo);
    const double p_hi = std_normal_pdf(z_hi);
    c.g_mu = (1.0 / z) * (c.s * (p_lo - p_hi));
    // At an infinite range end z is infinite and the density 0, and the plain product would be
    // NaN.
    c.g_sigma = (1.0 / z) * (c.s * (limit_product(z_lo, p_lo) - limit_product(z_hi, p_hi)));
  }
  return {};
}

// Integrates the peak over t in two pieces split at -alpha, then adds ln(sigma) because dx = sigma
// dt. The tail formula divides by n - 1 and needs n > 1 for a finite area down to -inf.
CoreResult<void> cb_setup(CbConsts& c, double mu, double sigma, double alpha, double n, double low, double high,
                          bool want_grad) {
  if (!(std::isfinite(alpha) && alpha > 0.0 && std::isfinite(n) && n > 1.0)) {
    return invalid(format_message("CrystalBall requires alpha > 0 and n > 1, got alpha={}, n={}", alpha, n));
  }
  c.mu = mu;
  c.s = 1.0 / sigma;
  c.alpha = alpha;
  c.n = n;
  c.log_a = (alpha * -0.5) * alpha + n * std::log(n / alpha);
  c.b = n / alpha - alpha;
  const double t_lo = (low - mu) * c.s;
  const double t_hi = (high - mu) * c.s;
  const double a_amp = std::exp(c.log_a);
  double tail = 0.0;
  if (-alpha > t_lo) {
    const double u = t_hi < -alpha ? t_hi : -alpha;
    // Difference of the antiderivative A / (n - 1) (b - t)^-(n-1) at the two limits; a lower limit
    // of -inf contributes 0. With alpha = 1, n = 2 and the range open below, A is 2.426 and b - u
    // is 2, so the tail is 0.5 * 2.426 = 1.213.
    tail = (std::pow(c.b - u, -(n - 1.0)) - std::pow(c.b - t_lo, -(n - 1.0))) * (a_amp / (n - 1.0));
    if (!(std::isfinite(tail) && tail > 0.0)) {
      return invalid(format_message("CB tail integral not finite/positive: {}", tail));
    }
  }
  const double core_lo = t_lo > -alpha ? t_lo : -alpha;
  // normal_mass is a probability, while the core is the bare exp(-t^2/2), so the factor sqrt(2 pi)
  // puts both pieces on the same scale before they are added.
  const double core = t_hi > core_lo ? pdf::detail::normal_mass(core_lo, t_hi) * kSqrt2Pi : 0.0;
  const double total = tail + core;
  if (!(std::isfinite(total) && total > 0.0)) {
    return invalid(format_message("CB normalization is not finite/positive: {}", total));
  }
  c.ln_norm_peak = std::log(total) + std::log(sigma);
  if (want_grad) {
    const double g_lo = std::exp(c.ln_g(t_lo));
    const double g_hi = std::exp(c.ln_g(t_hi));
    c.g_mu = c.s * (g_lo - g_hi) / total;
    c.g_sigma = c.s * (limit_product(t_lo, g_lo) - limit_product(t_hi, g_hi)) / total;
    // The limits can be held fixed although the join moves with alpha: both pieces have the same
    // value at -alpha, so what one gains at the boundary the other loses. Without a tail in range,
    // t_alpha and t_n stay 0.
    if (t_lo < -alpha) {
      const double upper = t_hi < -alpha ? t_hi : -alpha;
      const auto [d_alpha, d_n] = crystal_ball_tail_integral_grad(alpha, n, c.log_a, c.b, t_lo, upper);
      c.t_alpha = d_alpha / total;
      c.t_n = d_n / total;
    }
    c.da_alpha = -(n / alpha + alpha);
    c.da_n = std::log(n / alpha) + 1.0;
    c.db_alpha = n * -(n / (alpha * alpha) + 1.0);
    c.db_n = n * (1.0 / alpha);
  }
  return {};
}

}  // namespace

// Answers no inside a pool worker, so that a channel evaluated there is not spread over the pool
// again.
bool channel_uses_pool(std::uint64_t n_events) noexcept {
  return n_events >= kPoolMinEvents && !core::in_pool_worker() && core::pool_size() >= 2;
}

// The kernels read one coordinate for both processes and index the parameters by position, so
// tags, index counts and observables are tested here and not again during evaluation.
std::optional<FusedPlan> detect_fused_plan(const UnbinnedChannel& channel) {
  if (channel.processes.size() != 2) return std::nullopt;
  const UnbinnedProcess& a = channel.processes[0];
  const UnbinnedProcess& b = channel.processes[1];
  if (!a.pdf || !b.pdf) return std::nullopt;
  const std::string_view ta = a.pdf->pdf_tag();
  const std::string_view tb = b.pdf->pdf_tag();
  std::size_t peak_pos;
  if (tb == "exponential" && (ta == "gaussian" || ta == "crystal_ball")) {
    peak_pos = 0;
  } else if (ta == "exponential" && (tb == "gaussian" || tb == "crystal_ball")) {
    peak_pos = 1;
  } else {
    return std::nullopt;
  }
  const UnbinnedProcess& peak = channel.processes[peak_pos];
  const UnbinnedProcess& expo = channel.processes[1 - peak_pos];
  const bool gaussian = peak.pdf->pdf_tag() == "gaussian";
  // eval_fused_channel reads entries 0 and 1 for a Gaussian and 0 to 3 for a Crystal Ball, so a
  // plan with fewer would index out of range.
  if (peak.shape_param_indices.size() != (gaussian ? 2u : 4u)) return std::nullopt;
  if (expo.shape_param_indices.size() != 1) return std::nullopt;
  const auto po = peak.pdf->observables();
  const auto eo = expo.pdf->observables();
  if (po.size() != 1 || eo.size() != 1 || po[0] != eo[0]) return std::nullopt;
  FusedPlan plan;
  plan.kind = gaussian ? FusedPlan::Kind::GaussianExponential : FusedPlan::Kind::CrystalBallExponential;
  plan.peak_position = peak_pos;
  plan.observable = po[0];
  plan.peak_indices = peak.shape_param_indices;
  plan.lambda_index = expo.shape_param_indices[0];
  return plan;
}

// Builds the constants of the chosen kernel, reduces the events and puts the derivatives back in
// process order. The caller must supply a channel with data, params long enough for each index of
// the plan and two yields; none of this is tested here.
CoreResult<ChannelSums> eval_fused_channel(const FusedPlan& plan, const UnbinnedChannel& channel,
                                           std::span<const double> params, std::span<const double> yields,
                                           bool want_grad) {
  const EventStore& store = *channel.data;
  auto column = store.column(plan.observable);
  if (!column) return invalid(format_message("missing column '{}'", plan.observable));
  auto range = store.observable_bounds(plan.observable);
  if (!range) return invalid(format_message("missing bounds for '{}'", plan.observable));
  const auto [low, high] = *range;

  const std::size_t exp_pos = 1 - plan.peak_position;
  const bool gaussian = plan.kind == FusedPlan::Kind::GaussianExponential;
  Setup st;
  st.kind = plan.kind;
  st.x = *column;
  st.w = store.weights();
  const auto& idx = plan.peak_indices;
  auto peak =
      gaussian ? gauss_setup(st.gauss, params[idx[0]], params[idx[1]], low, high, want_grad)
               : cb_setup(st.cb, params[idx[0]], params[idx[1]], params[idx[2]], params[idx[3]], low, high, want_grad);
  if (!peak) return fail(peak.error());
  const double lambda = params[plan.lambda_index];
  auto ln_norm_exp = exp_ln_norm(lambda, low, high);
  if (!ln_norm_exp) return fail(ln_norm_exp.error());
  // The exponential and the yields, the same in both kernels.
  auto common = [&](auto& c) {
    c.lambda = lambda;
    c.ln_norm_exp = *ln_norm_exp;
    c.nu_peak = yields[plan.peak_position];
    c.nu_exp = yields[exp_pos];
    // A yield that is not positive gets -inf, whose exponential is 0, so the process drops out of
    // the event's sum.
    c.ln_nu_peak = c.nu_peak > 0.0 ? std::log(c.nu_peak) : kNegInf;
    c.ln_nu_exp = c.nu_exp > 0.0 ? std::log(c.nu_exp) : kNegInf;
    c.want_grad = want_grad;
    if (want_grad) c.mean_exp = exp_mean_on_support(lambda, low, high);
  };
  if (gaussian) {
    common(st.gauss);
    // Reciprocals for the AVX2 lanes, which multiply instead of branching on the yield; 0 has the
    // same effect as the skipped addition in gauss_event.
    st.gauss.inv_nu_peak = st.gauss.nu_peak > 0.0 ? 1.0 / st.gauss.nu_peak : 0.0;
    st.gauss.inv_nu_exp = st.gauss.nu_exp > 0.0 ? 1.0 / st.gauss.nu_exp : 0.0;
  } else {
    common(st.cb);
  }

  const std::size_t n = st.x.size();
  const Sums sums = sum_channel_events(
      n, [] { return Sums{}; },
      [&](Sums& acc, std::size_t begin, std::size_t end) {
        if (gaussian) {
          // The range is summed from zero and then added as a whole, so its lanes do not mix with
          // what acc already holds.
          const Sums part = gauss_range(st, begin, end);
          for (std::size_t j = 0; j < acc.size(); ++j) acc[j] += part[j];
        } else {
          cb_range(st, begin, end, acc);
        }
      },
      [](Sums& left, const Sums& right) {
        for (std::size_t j = 0; j < left.size(); ++j) left[j] += right[j];
      });

  ChannelSums out;
  out.log_likelihood = sums[0];
  out.d_yield.assign(2, 0.0);
  // Entries 0 to 2 are read without regard to the kernel, so both entry orders must begin with the
  // log-likelihood, the peak yield and the exponential yield.
  out.d_yield[plan.peak_position] = sums[1];
  out.d_yield[exp_pos] = sums[2];
  std::vector<double> peak_shape;
  double d_lambda;
  if (gaussian) {
    peak_shape = {sums[fused_detail::kMu], sums[fused_detail::kSigma]};
    d_lambda = sums[fused_detail::kLambda];
  } else {
    peak_shape = {sums[kCbMu], sums[kCbSigma], sums[kCbAlpha], sums[kCbN]};
    d_lambda = sums[kCbLambda];
  }
  if (plan.peak_position == 0) {
    out.d_shape = peak_shape;
    out.d_shape.push_back(d_lambda);
  } else {
    // With the exponential first the list is lambda, mu, sigma, and then alpha and n for a Crystal
    // Ball.
    out.d_shape.push_back(d_lambda);
    out.d_shape.insert(out.d_shape.end(), peak_shape.begin(), peak_shape.end());
  }
  return out;
}

double exp_mean_on_support(double lambda, double a, double b) noexcept {
  if (const double width = b - a; std::isfinite(width) && width > 0.0) {
    if (const auto norm = pdf::exp_log_norm(lambda, a, b)) return norm->mean;
  }
  if (std::fabs(lambda) < 1e-12) return (a + b) * 0.5;
  // The mean is (b exp(f) - a exp(e)) / (exp(f) - exp(e)) - 1 / lambda. Dividing through by the
  // larger exponential leaves only the ratio g, which is at most 1. For lambda = -2 on [0, inf), g
  // is 0 and the mean is 0 + 1/2.
  const double e = lambda * a;
  const double f = lambda * b;
  double g, mean;
  if (e > f) {
    g = std::exp(f - e);
    mean = (a - limit_product(b, g)) / (1.0 - g) - 1.0 / lambda;
  } else {
    g = std::exp(e - f);
    mean = (b - limit_product(a, g)) / (1.0 - g) - 1.0 / lambda;
  }
  // Catches g = 1, where the quotient has no usable denominator, and a NaN g, for which the
  // comparison is false.
  if (!(1.0 - g > 0.0)) return (a + b) * 0.5;
  return mean;
}

std::pair<double, double> crystal_ball_tail_integral_grad(double alpha, double n, double log_a, double b, double t1,
                                                          double t2) noexcept {
  const double amp = std::exp(log_a);
  const double u1 = b - t1;
  const double u2 = b - t2;
  const double g1 = std::pow(u1, -(n - 1.0));
  const double g2 = std::pow(u2, -(n - 1.0));
  const double h1 = std::pow(u1, -n);
  const double h2 = std::pow(u2, -n);
  const double i_tail = (g2 - g1) * (amp / (n - 1.0));
  // The first term is the change of A with alpha; the second comes from b, whose derivative is -(n
  // / alpha^2 + 1) and which lowers the power from -(n-1) to -n.
  const double d_alpha = -(alpha + n / alpha) * i_tail + ((n / (alpha * alpha) + 1.0) * amp) * (h2 - h1);
  // g (-ln u - ((n - 1) / alpha) / u), 0 at an infinite limit where g vanishes.
  auto edge = [&](double g, double u) { return g == 0.0 ? 0.0 : g * (-std::log(u) - ((n - 1.0) / alpha) / u); };
  // Three dependences on n are added: the amplitude A, the factor 1 / (n - 1), and the powers
  // through both their exponent and b.
  const double d_n =
      ((std::log(n / alpha) + 1.0) * i_tail - i_tail / (n - 1.0)) + (amp / (n - 1.0)) * (edge(g2, u2) - edge(g1, u1));
  return {d_alpha, d_n};
}

Lanes grouped_exp(const Lanes& x) noexcept {
  if (compute::avx2_usable()) return fused_detail::grouped_exp_avx2(x);
  return fused_testing::grouped_exp_scalar(x);
}

Lanes grouped_ln(const Lanes& y) noexcept {
  if (compute::avx2_usable()) return fused_detail::grouped_ln_avx2(y);
  return fused_testing::grouped_ln_scalar(y);
}

namespace fused_testing {

Lanes grouped_exp_scalar(const Lanes& x) noexcept {
  return {fused_detail::grouped_exp_lane(x[0]), fused_detail::grouped_exp_lane(x[1]),
          fused_detail::grouped_exp_lane(x[2]), fused_detail::grouped_exp_lane(x[3])};
}

Lanes grouped_ln_scalar(const Lanes& y) noexcept {
  return {fused_detail::grouped_ln_lane(y[0]), fused_detail::grouped_ln_lane(y[1]), fused_detail::grouped_ln_lane(y[2]),
          fused_detail::grouped_ln_lane(y[3])};
}

}  // namespace fused_testing

}  // namespace qx::unbinned
