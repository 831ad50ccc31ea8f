// Which parameters carry which constraint term, shared by every NLL path
// (direct, prepared, fused, tape) so that value and gradient describe one
// function, and the log-gamma used by all of them. Internal to the model.
//
//   Gamma with r > 0, constrained: k = 1/r^2, auxiliary count n = k c (c the
//     constraint centre, 1 as measured; a toy or Asimov dataset moves it),
//     alpha = n + 1, theta = 1/k, x clamped below at 1e-10:
//       x / theta - (alpha - 1) ln x + ln Gamma(alpha) + alpha ln theta
//     which is -ln Poisson(n | k x) up to a constant, as a density in x.
//   LogNormal, Gaussian, Gamma with r <= 0, constrained, with centre c and
//     sigma > 0:  ((x - c) / sigma)^2 / 2 + ln sigma + ln sqrt(2 pi)
//   Uniform, Fixed: nothing, whatever the flag, centre and sigma say.
#pragma once

#include <cmath>

#include "model/model_data.hpp"

namespace qx::model::detail {

inline constexpr double kLnSqrt2Pi = 0.9189385332046727;
inline constexpr double kMinExpected = 1e-10;

inline bool gamma_term_applies(const ModelParameter& p) {
  return p.constrained && p.constraint_kind.tag == ConstraintKind::Tag::Gamma &&
         p.constraint_kind.rel_uncertainty > 0.0;
}

inline bool gaussian_term_applies(const ModelParameter& p) {
  using Tag = ConstraintKind::Tag;
  const Tag t = p.constraint_kind.tag;
  const bool gaussian_kind =
      t == Tag::LogNormal || t == Tag::Gaussian || (t == Tag::Gamma && !(p.constraint_kind.rel_uncertainty > 0.0));
  return p.constrained && gaussian_kind && p.constraint_center && p.constraint_sigma && *p.constraint_sigma > 0.0;
}

// ln Gamma(x), thread-safe.
inline double ln_gamma(double x) {
  int sign = 0;
  return ::lgamma_r(x, &sign);
}

// The shape of a Gamma term (gamma_term_applies): 1/theta = k, the
// auxiliary count alpha - 1 and theta. Every path forms the term from
// these, so value and gradient describe one function.
struct GammaShape {
  double rate;   // 1 / theta = k
  double alpha;  // n + 1
  double theta;  // 1 / k
};

inline GammaShape gamma_shape(const ModelParameter& p) {
  const double r = p.constraint_kind.rel_uncertainty;
  const double k = 1.0 / (r * r);
  const double theta = 1.0 / k;
  return {1.0 / theta, k * p.constraint_center.value_or(1.0) + 1.0, theta};
}

// ln(theta) alpha + ln Gamma(alpha): the term's normalisation.
inline double gamma_norm(const GammaShape& g) { return std::log(g.theta) * g.alpha + ln_gamma(g.alpha); }

// ln Gamma(n + 1) of an observed count. Whole counts below 4096 come from a
// table filled once with ln_gamma itself, so every path gets the same number
// whether or not it uses the table.
double ln_gamma_count(double n);

inline double clamp_min(double x) { return x > kMinExpected ? x : kMinExpected; }  // NaN -> 1e-10

}  // namespace qx::model::detail
