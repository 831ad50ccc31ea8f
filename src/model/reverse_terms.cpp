// The auxiliary and constraint terms in the specialised reverse pass; see
// reverse_terms.hpp.
#include "model/reverse_terms.hpp"

#include <cmath>

#include "model/constraint_terms.hpp"
#include "model/model.hpp"
#include "model/nll.hpp"
#include "model/shapesys_aux.hpp"

namespace qx::model::detail {

namespace {

// Adds the auxiliary Poisson terms and the Gamma and Gaussian constraint terms to a gradient and,
// on request, to a running value. One route reads the flat lists of a prepared NLL and forms the
// gradient alone; the other walks the model's records, or its parameters, and can extend the value
// too. Each function accumulates into grad, which must already be sized for the parameters.
// Poisson rates and Gamma parameters are clamped from below, and one under the bound adds no
// gradient because its term is flat there.
double gauss_norm(double sigma) { return std::log(sigma) + kLnSqrt2Pi; }
double log_of(double x) { return std::log(x); }

}  // namespace

// A bad auxiliary index ends the walk with the earlier terms already added, so after a failure
// grad holds a partial sum and must be discarded.
core::CoreResult<void> prepared_terms_gradient(const HistFactoryNll& prepared, std::span<const double> params,
                                               std::vector<double>& grad) {
  for (const auto& t : prepared.aux_terms()) {
    const std::size_t k = t.index;
    if (k >= params.size()) return core::fail(shapesys_aux_index_error(k, params.size(), true));
    const double raw = t.tau * params[k];
    const double a = clamp_min(raw);
    const double o = t.observed;
    // Derivative of a - o ln(a) with a = tau * gamma. For tau = 4, gamma = 0.5 and o = 3, a is 2
    // and the addition is 4 * (1 - 3/2) = -2; with o = 0 it is just tau.
    if (raw >= kMinExpected) grad[k] += t.tau * (o > 0.0 ? 1.0 - o / a : 1.0);
  }
  for (const auto& c : prepared.constraint_terms()) {
    const std::size_t i = c.index;
    if (c.gamma) {
      // p = 1 / theta, q = alpha - 1
      const double x = clamp_min(params[i]);
      if (params[i] >= kMinExpected) grad[i] += c.p - c.q / x;
    } else {
      // p = centre, s = 1 / sigma
      const double z = c.s * (params[i] - c.p);
      // The chain rule brings in the second factor s: centre 1, s = 2 and a parameter at 1.25 give
      // z = 0.5 and an addition of 1.
      grad[i] += z * c.s;
    }
  }
  return {};
}

core::CoreResult<double> aux_terms(const HistFactoryModel& model, std::span<const double> params,
                                   std::vector<double>& grad, bool with_value, double sum, PassScratch& ps) {
  const std::size_t np = model.dim();
  // An upper bound on the terms visited: records without a target are counted here but skipped by
  // the walk, and a record with 3 taus but 2 observed counts yields at most 2 terms.
  std::size_t n_aux = 0;
  for (const ModelChannel& ch : model.channels())
    for (const ShapeSysAuxConstraint& a : ch.shapesys_aux) n_aux += a.tau.size();
  std::size_t n_terms = 0;
  double* gr = grad.data();
  const double* x = params.data();
  // Record by record, so that each record's bins run as one plain loop.
  using Indices = std::span<const std::size_t>;
  using Values = std::span<const double>;
  if (with_value) {
    const PositionMemo::View aux_ln_gamma = ps.aux_ln_gamma.with_room(n_aux, ln_gamma_count);
    auto aux = for_each_shapesys_aux_record(
        model.channels(), [&](Indices idx, Values tau, Values obs) -> core::CoreResult<void> {
          // The value's chain of additions in a local, beside the forming
          // of the next terms (which do not depend on it).
          double s = sum;
          for (std::size_t j = 0; j < idx.size(); ++j) {
            const std::size_t k = idx[j];
            // The check is against the model's dimension, while x and gr are raw pointers, so
            // params and grad must both hold at least that many entries.
            if (k >= np) return core::fail(shapesys_aux_index_error(k, np, true));
            const double raw = tau[j] * x[k];
            const double a = clamp_min(raw);
            const double o = obs[j];
            // sum + a, then (sum - ln(a) o) + ln Gamma(o + 1) when o > 0.
            if (o > 0.0)
              s = ((s + a) - std::log(a) * o) + aux_ln_gamma.get(n_terms, o, ln_gamma_count);
            else
              s = s + a;
            // Advances for zero counts as well, so a bin's memo position depends only on the walk
            // and not on which counts are positive.
            ++n_terms;
            if (raw >= kMinExpected) gr[k] += tau[j] * (o > 0.0 ? 1.0 - o / a : 1.0);
          }
          sum = s;
          return {};
        });
    if (!aux) return core::fail(std::move(aux.error()));
  } else {
    auto aux = for_each_shapesys_aux_record(model.channels(),
                                            [&](Indices idx, Values tau, Values obs) -> core::CoreResult<void> {
                                              for (std::size_t j = 0; j < idx.size(); ++j) {
                                                const std::size_t k = idx[j];
                                                if (k >= np) return core::fail(shapesys_aux_index_error(k, np, true));
                                                const double raw = tau[j] * x[k];
                                                const double a = clamp_min(raw);
                                                const double o = obs[j];
                                                if (raw >= kMinExpected)
                                                  gr[k] += tau[j] * (o > 0.0 ? 1.0 - o / a : 1.0);
                                              }
                                              return {};
                                            });
    if (!aux) return core::fail(std::move(aux.error()));
  }
  return sum;
}

double constraint_terms(const HistFactoryModel& model, std::span<const double> params, std::vector<double>& grad,
                        bool with_value, double sum, PassScratch& ps) {
  // Each term added to the value as it is formed (the chain of additions, in
  // a local, overlaps the forming of the next terms).
  const std::size_t np = model.dim();
  const auto& parameters = model.parameters();
  double* gr = grad.data();
  const double* x = params.data();
  // Without the value the three views stay empty, which is fine because each get below runs only
  // under with_value.
  const PositionMemo::View gauss = with_value ? ps.gauss_norm.with_room(np, gauss_norm) : PositionMemo::View{};
  // The Gamma normalisation ln(theta) alpha + ln Gamma(alpha), from its two
  // functions memoised apart (theta and alpha change independently).
  const PositionMemo::View log_theta = with_value ? ps.gamma_log_theta.with_room(np, log_of) : PositionMemo::View{};
  const PositionMemo::View lg_alpha = with_value ? ps.gamma_ln_gamma.with_room(np, ln_gamma) : PositionMemo::View{};
  double s = sum;
  for (std::size_t i = 0; i < np; ++i) {
    const ModelParameter& par = parameters[i];
    // Tested first, so a parameter that satisfied both tests would get the Gamma term alone.
    if (gamma_term_applies(par)) {
      const GammaShape g = gamma_shape(par);
      const double xc = clamp_min(x[i]);
      if (with_value) {
        const double norm = log_theta.get(i, g.theta, log_of) * g.alpha + lg_alpha.get(i, g.alpha, ln_gamma);
        s = s + ((g.rate * xc - std::log(xc) * (g.alpha - 1.0)) + norm);
      }
      // Uses the unclamped x for the test and the clamped one for the quotient. With rate 2 and
      // alpha 3, x = 1 gives 2 - 2/1 = 0, the minimum of the term.
      if (x[i] >= kMinExpected) gr[i] += g.rate - (g.alpha - 1.0) / xc;
    } else if (gaussian_term_applies(par)) {
      const double sigma = *par.constraint_sigma;
      const double inv = 1.0 / sigma;
      const double z = inv * (x[i] - *par.constraint_center);
      // The grouping fixes the rounding of the sum, so regrouping can change the last bits of the
      // value.
      if (with_value) s = (s + (z * 0.5) * z) + gauss.get(i, sigma, gauss_norm);
      gr[i] += z * inv;
    }
  }
  return s;
}

}  // namespace qx::model::detail
