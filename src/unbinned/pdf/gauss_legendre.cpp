// Gauss-Legendre nodes by Newton's method on the three-term recurrence, and
// the log-space quadrature built on them.
#include "unbinned/pdf/gauss_legendre.hpp"

#include <cmath>
#include <string>
#include <vector>

namespace qx::unbinned::pdf {

namespace {

// Builds a fixed quadrature rule and integrates densities given by their logarithm. legendre_64
// supplies the polynomial and its slope to compute_rule, whose result gauss_legendre_64 keeps in a
// function-local static, so concurrent first callers still initialise it once.
// log_space_quadrature maps those nodes onto the caller's range and adds the terms relative to the
// largest.
struct Legendre {
  double p64 = 0.0;
  double p63 = 0.0;
  double derivative = 0.0;
};

Legendre legendre_64(double z) {
  double p_prev = 1.0;  // P0
  double p = z;         // P1
  for (int k = 2; k <= 64; ++k) {
    const double next = ((2.0 * k - 1.0) * z * p - (k - 1.0) * p_prev) / k;
    p_prev = p;
    p = next;
  }
  // The slope divides by z^2 - 1, so z must stay off -1 and 1; the starting points lie inside, the
  // outermost near 0.9993.
  return Legendre{p, p_prev, 64.0 * (z * p - p_prev) / (z * z - 1.0)};
}

GaussLegendre64 compute_rule() {
  constexpr double kPi = 3.141592653589793;
  GaussLegendre64 rule;
  for (int i = 0; i < 32; ++i) {
    double z = std::cos(kPi * (i + 0.75) / 64.5);
    for (int step = 0; step < 100; ++step) {
      const Legendre l = legendre_64(z);
      const double d = l.p64 / l.derivative;
      z -= d;
      if (std::fabs(d) < 1e-15) break;
    }
    // Evaluated again because the last l in the loop belongs to the point before the final step.
    const Legendre l = legendre_64(z);
    const double w = 2.0 / ((1.0 - z * z) * l.derivative * l.derivative);
    // z falls as i grows, so -z fills the front in ascending order.
    rule.nodes[i] = -z;
    rule.nodes[63 - i] = z;
    rule.weights[i] = w;
    rule.weights[63 - i] = w;
  }
  return rule;
}

}  // namespace

const GaussLegendre64& gauss_legendre_64() {
  static const GaussLegendre64 rule = compute_rule();
  return rule;
}

core::CoreResult<double> log_space_quadrature(double low, double high, const std::function<double(double)>& log_density,
                                              std::string_view no_term_message, std::string_view not_finite_message) {
  const GaussLegendre64& rule = gauss_legendre_64();
  const double mid = (low + high) * 0.5;
  const double half = (high - low) * 0.5;
  std::array<double, 64> terms{};
  std::size_t count = 0;
  for (int j = 0; j < 64; ++j) {
    const double w = rule.weights[j] * half;
    if (!(w > 0.0)) continue;
    const double lf = log_density(rule.nodes[j] * half + mid);
    if (std::isfinite(lf)) terms[count++] = std::log(w) + lf;
  }
  if (count == 0) return core::fail(core::CoreError::computation(std::string(no_term_message)));
  double m = terms[0];
  // With the maximum taken out, each exponential is at most 1 and s lies between 1 and 64: terms
  // -1000 and -1001 give s = 1.368 and a result of -999.687.
  for (std::size_t k = 1; k < count; ++k) m = std::max(m, terms[k]);
  double s = 0.0;
  for (std::size_t k = 0; k < count; ++k) s += std::exp(terms[k] - m);
  const double log_norm = m + std::log(s);
  if (!std::isfinite(log_norm)) return core::fail(core::CoreError::computation(std::string(not_finite_message)));
  return log_norm;
}

}  // namespace qx::unbinned::pdf
