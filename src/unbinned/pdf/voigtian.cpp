// The pseudo-Voigt density.
#include "unbinned/pdf/voigtian.hpp"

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

constexpr int kVoigtianGridPoints = 4096;

// V(x) at (mu, sigma, gamma), with its mixing fraction formed once by the caller.
double profile(double x, double mu, double sigma, double gamma, double eta) noexcept {
  const double d = x - mu;
  return (1.0 - eta) * std::exp(-0.5 * d * d / (sigma * sigma)) / (sigma * kSqrt2Pi) +
         eta * gamma / ((d * d + gamma * gamma) * kPi);
}

double log_profile(double v) noexcept { return v > 0.0 ? std::log(v) : -HUGE_VAL; }

// atan(a) - atan(b) for a = (high - mu) / gamma, b = (low - mu) / gamma and
// width = (high - low) / gamma. On one side of mu the identity
// atan(a) - atan(b) = atan((a - b) / (1 + a b)) keeps the difference of two
// nearly equal angles (a range far out in the tail) accurate.
double atan_difference(double a, double b, double width) noexcept {
  const double ab = a * b;
  if (std::isfinite(a) && std::isfinite(b) && ab > 0.0 && std::isfinite(ab)) return std::atan(width / (1.0 + ab));
  return std::atan(a) - std::atan(b);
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

}  // namespace

double voigt_eta(double sigma, double gamma) noexcept {
  const double fg = (sigma + sigma) * 1.1774100225154747;
  const double fl = gamma + gamma;
  const double fg2 = fg * fg;
  const double fl2 = fl * fl;
  const double sum = fg2 * fg2 * fg + 2.69269 * (fg2 * fg2) * fl + 2.42843 * (fg2 * fg) * fl2 +
                     4.47163 * fg2 * (fl2 * fl) + 0.07842 * fg * (fl2 * fl2) + fl2 * fl2 * fl;
  const double f = std::pow(sum, 0.2);
  const double q = fl / f;
  double eta = 1.36603 * q - 0.47719 * q * q + 0.11116 * q * q * q;
  if (eta < 0.0) eta = 0.0;
  if (eta > 1.0) eta = 1.0;
  return eta;
}

CoreResult<double> voigtian_log_norm(double low, double high, double mu, double sigma, double gamma) {
  const double eta = voigt_eta(sigma, gamma);
  const double gauss = normal_mass((low - mu) / sigma, (high - mu) / sigma);
  const double lorentz = atan_difference((high - mu) / gamma, (low - mu) / gamma, (high - low) / gamma) / kPi;
  const double norm = (1.0 - eta) * gauss + eta * lorentz;
  if (std::isnan(norm) || std::isinf(norm)) {
    return fail(CoreError::computation("VoigtianPdf: normalization integral is not finite"));
  }
  if (!(low < high) || !(norm > 0.0))
    return fail(CoreError::computation("VoigtianPdf: normalization integral is zero"));
  const double log_norm = std::log(norm);
  if (!std::isfinite(log_norm))
    return fail(CoreError::computation("VoigtianPdf: normalization integral is not finite"));
  return log_norm;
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
  auto log_norm = voigtian_log_norm(cr->low, cr->high, mu, sigma, gamma);
  if (!log_norm) return fail(log_norm.error());

  const double eta = voigt_eta(sigma, gamma);
  const std::span<const double> x = cr->x;
  for (std::size_t i = 0; i < x.size(); ++i) out[i] = log_profile(profile(x[i], mu, sigma, gamma, eta)) - *log_norm;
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

  const double h_mu = (std::fabs(mu) + 1.0) * 1e-6;
  const double h_sigma = sigma * 1e-6;
  const double h_gamma = gamma * 1e-6;
  const double lo = cr->low;
  const double hi = cr->high;
  auto l0 = voigtian_log_norm(lo, hi, mu, sigma, gamma);
  if (!l0) return fail(l0.error());
  auto lm = voigtian_log_norm(lo, hi, mu + h_mu, sigma, gamma);
  if (!lm) return fail(lm.error());
  auto ls = voigtian_log_norm(lo, hi, mu, sigma + h_sigma, gamma);
  if (!ls) return fail(ls.error());
  auto lg = voigtian_log_norm(lo, hi, mu, sigma, gamma + h_gamma);
  if (!lg) return fail(lg.error());
  const double dm = (*lm - *l0) / h_mu;
  const double ds = (*ls - *l0) / h_sigma;
  const double dg = (*lg - *l0) / h_gamma;

  // The mixing fraction depends on the widths only: one per shifted width.
  const double eta0 = voigt_eta(sigma, gamma);
  const double eta_s = voigt_eta(sigma + h_sigma, gamma);
  const double eta_g = voigt_eta(sigma, gamma + h_gamma);
  const std::span<const double> x = cr->x;
  for (std::size_t i = 0; i < x.size(); ++i) {
    const double l_0 = log_profile(profile(x[i], mu, sigma, gamma, eta0));
    const double l_m = log_profile(profile(x[i], mu + h_mu, sigma, gamma, eta0));
    const double l_s = log_profile(profile(x[i], mu, sigma + h_sigma, gamma, eta_s));
    const double l_g = log_profile(profile(x[i], mu, sigma, gamma + h_gamma, eta_g));
    out_logp[i] = l_0 - *l0;
    out_grad[3 * i] = (l_m - l_0) / h_mu - dm;
    out_grad[3 * i + 1] = (l_s - l_0) / h_sigma - ds;
    out_grad[3 * i + 2] = (l_g - l_0) / h_gamma - dg;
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
  const double eta = voigt_eta(sigma, gamma);
  return grid_inverse_sample(
      observable_, low, high, kVoigtianGridPoints,
      [&](double x) {
        const double v = profile(x, mu, sigma, gamma, eta);
        return (std::isfinite(v) && v > 0.0) ? v : 0.0;
      },
      n, rng, "VoigtianPdf::sample failed: numerical integral is non-positive");
}

}  // namespace qx::unbinned::pdf
