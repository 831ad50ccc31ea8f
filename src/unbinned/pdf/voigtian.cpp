// The Voigt profile density.
#include "unbinned/pdf/voigtian.hpp"

#include <array>
#include <cmath>
#include <complex>
#include <limits>

#include "core/format_message.hpp"
#include "unbinned/pdf/common.hpp"
#include "unbinned/pdf/faddeeva.hpp"
#include "unbinned/pdf/grid_sampler.hpp"

namespace qx::unbinned::pdf {

using core::CoreError;
using core::CoreResult;
using core::fail;
using core::format_message;
using namespace detail;

namespace {

constexpr int kVoigtianGridPoints = 4096;
constexpr double kVoigtSqrtPi = 1.7724538509055160;
// ln 2, for the Gaussian part's half width sqrt(2 ln 2) sigma.
constexpr double kVoigtLn2 = 0.6931471805599453;

// The Gauss-Legendre rule of 20 nodes on [-1, 1]: the positive nodes and
// their weights, by Newton's method on P_20 from the Chebyshev guesses.
constexpr int kVoigtNodes = 20;
struct VoigtLegendreRule {
  std::array<double, kVoigtNodes / 2> node{};
  std::array<double, kVoigtNodes / 2> weight{};
};

const VoigtLegendreRule& voigt_legendre_rule() {
  static const VoigtLegendreRule rule = [] {
    VoigtLegendreRule r;
    constexpr int n = kVoigtNodes;
    for (int i = 0; i < n / 2; ++i) {
      double x = std::cos(kPi * (i + 0.75) / (n + 0.5));
      double dp = 0.0;
      for (int it = 0; it < 100; ++it) {
        double p0 = 1.0, p1 = x;
        for (int k = 2; k <= n; ++k) {
          const double p2 = ((2.0 * k - 1.0) * x * p1 - (k - 1.0) * p0) / k;
          p0 = p1;
          p1 = p2;
        }
        dp = n * (x * p1 - p0) / (x * x - 1.0);
        const double step = p1 / dp;
        x -= step;
        if (std::fabs(step) < 1e-16) break;
      }
      r.node[i] = x;
      r.weight[i] = 2.0 / ((1.0 - x * x) * dp * dp);
    }
    return r;
  }();
  return rule;
}

// The profile at offset d = x - mu from the peak, with s = sigma sqrt 2:
// Re w((d + i gamma) / s) / (s sqrt pi). The quadrature works in d, not in
// (x - mu) / s, so that the width of a narrow range far from the peak keeps
// its digits (high - mu and low - mu are exact where x - mu is).
struct VoigtOffsets {
  double s, gamma;
  double at(double d) const noexcept { return faddeeva_upper({d / s, gamma / s}).w.real() / (s * kVoigtSqrtPi); }
};

// int_a^b of the profile on one panel.
double panel_mass(double a, double b, const VoigtOffsets& v) noexcept {
  const VoigtLegendreRule& rule = voigt_legendre_rule();
  const double mid = 0.5 * (a + b);
  const double half = 0.5 * (b - a);
  double s = 0.0;
  for (int i = 0; i < kVoigtNodes / 2; ++i) {
    const double d = half * rule.node[i];
    s += rule.weight[i] * (v.at(mid - d) + v.at(mid + d));
  }
  return s * half;
}

// Beyond this many half widths from the peak the profile is the Cauchy
// density of half width gamma to a relative 1e-12, and a range's piece out
// there is integrated in closed form.
constexpr double kVoigtFarWidths = 1e6;

// int_a^b gamma / (pi (d^2 + gamma^2)) dd for 0 < a < b (b may be infinite),
// in the form that keeps a small difference of angles.
double cauchy_tail_mass(double a, double b, double gamma) noexcept {
  const double ab = a * b;
  if (!std::isfinite(ab)) return (std::atan(gamma / a) - std::atan(gamma / b)) / kPi;
  return std::atan(gamma * (b - a) / (gamma * gamma + ab)) / kPi;
}

// int_a^b of the profile for 0 <= a < b on the panels from the peak outwards
// (eight of the half width h, then doubling), each cut to [a, b]; the part
// beyond the far limit in closed form.
double one_side_mass(double a, double b, double h, const VoigtOffsets& v) noexcept {
  const double far = kVoigtFarWidths * (h + v.gamma);
  double total = 0.0;
  double lo = 0.0;
  for (int k = 1;; ++k) {
    const double hi = k <= 8 ? k * h : lo + lo;
    if (lo >= far) {
      total += cauchy_tail_mass(std::max(lo, a), b, v.gamma);
      break;
    }
    const double pa = std::max(lo, a);
    const double pb = std::min(hi, b);
    if (pa < pb) total += panel_mass(pa, pb, v);
    if (hi >= b) break;
    lo = hi;
  }
  return total;
}

// int of the profile from the offset d_lo to d_hi, split at the peak.
double voigt_mass(double d_lo, double d_hi, const VoigtOffsets& v) noexcept {
  // The half width at half maximum (J. J. Olivero and R. L. Longbothum,
  // J. Quant. Spectrosc. Radiat. Transfer 17 (1977) 233) from the full widths
  // 2 sqrt(2 ln 2) sigma = sqrt(ln 2) 2 s of the Gaussian part and 2 gamma of
  // the Lorentzian part.
  const double f_g = 2.0 * std::sqrt(kVoigtLn2) * v.s;
  const double f_l = 2.0 * v.gamma;
  const double h = 0.5 * (0.5346 * f_l + std::sqrt(0.2166 * f_l * f_l + f_g * f_g));
  double total = 0.0;
  if (d_hi > 0.0) total += one_side_mass(std::max(d_lo, 0.0), d_hi, h, v);
  if (d_lo < 0.0) total += one_side_mass(std::max(-d_hi, 0.0), -d_lo, h, v);
  return total;
}

// The value at one end of the range that the normaliser's derivatives take:
// w there, and u there (both 0 at an infinite end).
struct RangeEnd {
  std::complex<double> w;
  double u = 0.0;
};
RangeEnd range_end(double u, double y) noexcept {
  if (!std::isfinite(u)) return {};
  return {faddeeva_upper({u, y}).w, u};
}

CoreResult<void> check_values(double mu, double sigma, double gamma) {
  if (!std::isfinite(mu) || !std::isfinite(sigma) || !std::isfinite(gamma)) {
    return fail(CoreError::validation(
        format_message("VoigtianPdf: all params must be finite, got mu={}, sigma={}, gamma={}", mu, sigma, gamma)));
  }
  if (!(sigma > 0.0) || !(gamma > 0.0)) {
    return fail(CoreError::validation(
        format_message("VoigtianPdf: sigma and gamma must be > 0, got sigma={}, gamma={}", sigma, gamma)));
  }
  return {};
}

CoreResult<void> voigtian_check_count(std::span<const double> params) {
  if (params.size() == 3) return {};
  return fail(
      CoreError::validation(format_message("VoigtianPdf expects 3 params (mu, sigma, gamma), got {}", params.size())));
}

// The shared constants of one parameter point.
struct VoigtPoint {
  double mu, sigma, s, y, log_scale;  // log_scale = -ln(sigma sqrt(2 pi))
  VoigtPoint(double m, double sg, double g)
      : mu(m), sigma(sg), s(sg * kSqrt2), y(g / (sg * kSqrt2)), log_scale(-std::log(sg * kSqrt2Pi)) {}
  std::complex<double> z(double x) const noexcept { return {(x - mu) / s, y}; }
};

double log_of_positive(double v) noexcept { return v > 0.0 ? std::log(v) : -HUGE_VAL; }

}  // namespace

double voigt_profile(double x, double mu, double sigma, double gamma) noexcept {
  const VoigtPoint p(mu, sigma, gamma);
  return faddeeva_upper(p.z(x)).w.real() / (sigma * kSqrt2Pi);
}

CoreResult<VoigtianLogNorm> voigtian_log_norm(double low, double high, double mu, double sigma, double gamma) {
  const VoigtPoint p(mu, sigma, gamma);
  const double u_lo = (low - mu) / p.s;
  const double u_hi = (high - mu) / p.s;
  if (std::isnan(u_lo) || std::isnan(u_hi)) {
    return fail(CoreError::computation("VoigtianPdf: normalization integral is not finite"));
  }
  const double norm = low < high ? voigt_mass(low - mu, high - mu, VoigtOffsets{p.s, gamma}) : 0.0;
  if (!std::isfinite(norm)) return fail(CoreError::computation("VoigtianPdf: normalization integral is not finite"));
  if (!(norm > 0.0)) return fail(CoreError::computation("VoigtianPdf: normalization integral is zero"));
  VoigtianLogNorm r;
  r.value = std::log(norm);
  if (!std::isfinite(r.value)) {
    return fail(CoreError::computation("VoigtianPdf: normalization integral is not finite"));
  }
  const RangeEnd lo = range_end(u_lo, p.y);
  const RangeEnd hi = range_end(u_hi, p.y);
  const double scale = 1.0 / (kVoigtSqrtPi * norm);
  const double d_im = hi.w.imag() - lo.w.imag();
  r.d_mu = -(hi.w.real() - lo.w.real()) * scale / p.s;
  r.d_gamma = -d_im * scale / p.s;
  r.d_sigma = -(hi.u * hi.w.real() - lo.u * lo.w.real() - p.y * d_im) * scale / sigma;
  return r;
}

CoreResult<void> VoigtianPdf::log_prob_batch(const EventStore& events, std::span<const double> params,
                                             std::span<double> out) const {
  if (auto ok = voigtian_check_count(params); !ok) return ok;
  const double mu = params[0];
  const double sigma = params[1];
  const double gamma = params[2];
  if (auto ok = check_values(mu, sigma, gamma); !ok) return ok;
  if (auto ok = check_length("VoigtianPdf out", events.n_events(), out.size()); !ok) return ok;
  auto cr = column_and_range(events, observable_);
  if (!cr) return fail(cr.error());
  auto norm = voigtian_log_norm(cr->low, cr->high, mu, sigma, gamma);
  if (!norm) return fail(norm.error());

  const VoigtPoint p(mu, sigma, gamma);
  const double shift = p.log_scale - norm->value;
  const std::span<const double> x = cr->x;
  for (std::size_t i = 0; i < x.size(); ++i) out[i] = log_of_positive(faddeeva_upper(p.z(x[i])).w.real()) + shift;
  return {};
}

CoreResult<void> VoigtianPdf::log_prob_grad_batch(const EventStore& events, std::span<const double> params,
                                                  std::span<double> out_logp, std::span<double> out_grad) const {
  if (auto ok = voigtian_check_count(params); !ok) return ok;
  const double mu = params[0];
  const double sigma = params[1];
  const double gamma = params[2];
  if (auto ok = check_values(mu, sigma, gamma); !ok) return ok;
  const std::size_t n = events.n_events();
  if (auto ok = check_length("VoigtianPdf out_logp", n, out_logp.size()); !ok) return ok;
  if (auto ok = check_length("VoigtianPdf out_grad", 3 * n, out_grad.size()); !ok) return ok;
  auto cr = column_and_range(events, observable_);
  if (!cr) return fail(cr.error());
  auto norm = voigtian_log_norm(cr->low, cr->high, mu, sigma, gamma);
  if (!norm) return fail(norm.error());

  // With z = (x - mu + i gamma) / s: dz/dmu = -1 / s, dz/dgamma = i / s and
  // dz/dsigma = -z / sigma, so d ln Re w / dtheta = Re(w' dz/dtheta) / Re w;
  // ln V carries -ln sigma besides.
  const VoigtPoint p(mu, sigma, gamma);
  const double shift = p.log_scale - norm->value;
  const std::span<const double> x = cr->x;
  for (std::size_t i = 0; i < x.size(); ++i) {
    const std::complex<double> z = p.z(x[i]);
    const FaddeevaValue f = faddeeva_upper(z);
    const double re = f.w.real();
    out_logp[i] = log_of_positive(re) + shift;
    out_grad[3 * i] = -f.dw.real() / (p.s * re) - norm->d_mu;
    out_grad[3 * i + 1] = -(f.dw * z).real() / (sigma * re) - 1.0 / sigma - norm->d_sigma;
    out_grad[3 * i + 2] = -f.dw.imag() / (p.s * re) - norm->d_gamma;
  }
  return {};
}

CoreResult<EventStore> VoigtianPdf::sample(std::span<const double> params, std::uint64_t n,
                                           std::span<const Bounds> support, RandomGenerator& rng) const {
  if (auto ok = voigtian_check_count(params); !ok) return fail(ok.error());
  if (auto ok = check_one_pair("VoigtianPdf sample", support); !ok) return fail(ok.error());
  const double mu = params[0];
  const double sigma = params[1];
  const double gamma = params[2];
  if (auto ok = check_values(mu, sigma, gamma); !ok) return fail(ok.error());
  if (auto ok = check_finite_support("VoigtianPdf", support.front()); !ok) return fail(ok.error());
  const auto [low, high] = support.front();
  return grid_inverse_sample(
      observable_, low, high, kVoigtianGridPoints,
      [&](double x) {
        const double v = voigt_profile(x, mu, sigma, gamma);
        return (std::isfinite(v) && v > 0.0) ? v : 0.0;
      },
      n, rng, "VoigtianPdf::sample failed: numerical integral is non-positive");
}

}  // namespace qx::unbinned::pdf
