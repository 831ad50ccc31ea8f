// Poisson sampling: the multiplication method and algorithm PD (Ahrens and
// Dieter 1982, case mu >= 10, used here from mu = 12).
#include "core/rng/poisson.hpp"

#include <cmath>
#include <numbers>
#include <string>

#include "core/number_text.hpp"
#include "core/rng/uniform.hpp"
#include "core/rng/ziggurat.hpp"

namespace qx::core::rng {

namespace {

constexpr double kMultiplicationLimit = 12.0;

// Coefficients of the series for ln(1 + v) - v in procedure F.
constexpr double kA0 = -0.5;
constexpr double kA1 = 0.3333333;
constexpr double kA2 = -0.2500068;
constexpr double kA3 = 0.2000118;
constexpr double kA4 = -0.1661269;
constexpr double kA5 = 0.1421878;
constexpr double kA6 = -0.1384794;
constexpr double kA7 = 0.1250060;

// K! for K < 10.
constexpr double kFactorial[10] = {1.0, 1.0, 2.0, 6.0, 24.0, 120.0, 720.0, 5040.0, 40320.0, 362880.0};

}  // namespace

CoreResult<Poisson> Poisson::create(double mean) {
  if (!std::isfinite(mean)) {
    return fail(CoreError::validation("Poisson mean must be finite, got " + format_shortest(mean)));
  }
  if (!(mean > 0.0)) {
    return fail(CoreError::validation("Poisson mean must be > 0, got " + format_shortest(mean)));
  }
  if (mean > kMaxPoissonMean) {
    return fail(CoreError::validation("Poisson mean is too large: " + format_shortest(mean) + " > 1.844e19"));
  }
  return Poisson(mean);
}

Poisson::Poisson(double mean) noexcept : mean_(mean) {
  if (mean < kMultiplicationLimit) {
    exp_minus_mean_ = std::exp(-mean);
    return;
  }
  s_ = std::sqrt(mean);
  d_ = 6.0 * mean * mean;
  l_ = std::floor(mean - 1.1484);
  omega_ = (1.0 / std::sqrt(2.0 * std::numbers::pi)) / s_;
  double b1 = 1.0 / (24.0 * mean);
  double b2 = 0.3 * b1 * b1;
  c3_ = (1.0 / 7.0) * b1 * b2;
  c2_ = b2 - 15.0 * c3_;
  c1_ = b1 - 6.0 * b2 + 45.0 * c3_;
  c0_ = 1.0 - b1 + 3.0 * b2 - 15.0 * c3_;
  c_ = 0.1069 / mean;
}

double Poisson::sample(ChaCha12& rng) const noexcept {
  if (mean_ >= kMultiplicationLimit) return sample_pd(rng);
  double p = uniform01(rng);
  double k = 1.0;
  while (p > exp_minus_mean_) {
    p = p * uniform01(rng);
    k = k + 1.0;
  }
  return k - 1.0;
}

// Procedure F: px = ln of the ratio of the Poisson probability of K to its
// normal approximation's density without the factor py, and fx, fy the
// exponent and the factor of the modified normal density at K.
Poisson::Terms Poisson::procedure_f(double k) const noexcept {
  Terms t{};
  if (k < 10.0) {
    t.px = -mean_;
    t.py = std::pow(mean_, k) / kFactorial[static_cast<int>(k)];
  } else {
    double del = 1.0 / (12.0 * k);
    del = del - 4.8 * del * del * del;
    double v = (mean_ - k) / k;
    if (std::fabs(v) <= 0.25) {
      t.px = k * v * v * (((((((kA7 * v + kA6) * v + kA5) * v + kA4) * v + kA3) * v + kA2) * v + kA1) * v + kA0) - del;
    } else {
      t.px = k * std::log(1.0 + v) - (mean_ - k) - del;
    }
    t.py = (1.0 / std::sqrt(2.0 * std::numbers::pi)) / std::sqrt(k);
  }
  double x = (k - mean_ + 0.5) / s_;
  double xx = x * x;
  t.fx = -0.5 * xx;
  t.fy = omega_ * (((c3_ * xx + c2_) * xx + c1_) * xx + c0_);
  return t;
}

double Poisson::sample_pd(ChaCha12& rng) const noexcept {
  // Step N: normal sample.
  double g = mean_ + s_ * standard_normal(rng);
  if (g >= 0.0) {
    double k = std::floor(g);
    // Step I: immediate acceptance.
    if (k >= l_) return k;
    // Step S: squeeze acceptance.
    double u = uniform01(rng);
    double diff = mean_ - k;
    if (d_ * u >= diff * diff * diff) return k;
    // Step Q: quotient acceptance.
    Terms t = procedure_f(k);
    if (t.fy - u * t.fy <= t.py * std::exp(t.px - t.fx)) return k;
  }
  for (;;) {
    // Step E: double exponential sample.
    double e = standard_exponential(rng);
    double u = 2.0 * uniform01(rng) - 1.0;
    double tt = 1.8 + (u < 0.0 ? -e : e);
    if (tt <= -0.6744) continue;
    double k = std::floor(mean_ + s_ * tt);
    Terms t = procedure_f(k);
    // Step H: hat acceptance.
    if (c_ * std::fabs(u) <= t.py * std::exp(t.px + e) - t.fy * std::exp(t.fx + e)) return k;
  }
}

CoreResult<double> poisson_count(ChaCha12& rng, double rate) {
  if (!std::isfinite(rate) || !(rate > 0.0)) return 0.0;
  auto dist = Poisson::create(rate);
  if (!dist) return fail(std::move(dist.error()));
  return dist->sample(rng);
}

}  // namespace qx::core::rng
