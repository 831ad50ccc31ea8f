// Closed-form Cox information, its scaled inverse and the Newton step.
//
// Reference: T. M. Therneau and P. M. Grambsch, "Modeling Survival Data:
// Extending the Cox Model" (2000), section 3.3 (the score and information of
// the partial likelihood under Breslow's and Efron's handling of ties).
#include "survival/cox_information.hpp"

#include <algorithm>
#include <cmath>

#include <Eigen/Core>

#include "survival/dense_inverse.hpp"

namespace qx::survival {

namespace {

// Builds the information matrix from a model's sorted rows, inverts it and turns the inverse into
// a Newton step. cox_information walks the tie runs from the latest time down with running
// risk-set sums, and passes them to add_risk_set_term once per Breslow run or Efron sub-step.
// invert_information scales the matrix to a unit diagonal before inverting. cox_newton_step joins
// both with the model's gradient and reports a failure of either as an empty result.
constexpr double kRiskSetFloor = 1e-300;

// Adds s2/s0 - (s1/s0)(s1/s0)^T, times `times`, to the information.
void add_risk_set_term(std::vector<double>& info, double s0, const std::vector<double>& s1,
                       const std::vector<double>& s2, double times, std::vector<double>& mean) {
  const std::size_t p = s1.size();
  const double den = std::max(s0, kRiskSetFloor);
  for (std::size_t a = 0; a < p; ++a) mean[a] = s1[a] / den;
  for (std::size_t a = 0; a < p; ++a) {
    for (std::size_t b = 0; b < p; ++b) info[a * p + b] += times * (s2[a * p + b] / den - mean[a] * mean[b]);
  }
}

}  // namespace

core::CoreResult<std::vector<double>> cox_information(const CoxPhModel& model, std::span<const double> beta) {
  const std::size_t p = model.dim();
  const std::size_t n = model.n();
  if (auto c = model.check_params(beta); !c) return core::fail(c.error());
  const std::span<const double> x = model.x();
  const std::vector<bool>& events = model.events();
  const std::vector<std::size_t>& starts = model.tie_starts();
  std::vector<double> eta;
  std::vector<double> w;
  model.linear_predictors(beta, eta, w);
  std::vector<double> info(p * p, 0.0);
  double s0 = 0.0;
  std::vector<double> s1(p, 0.0);
  std::vector<double> s2(p * p, 0.0);
  std::vector<double> d1(p, 0.0);
  std::vector<double> d2(p * p, 0.0);
  std::vector<double> k1(p, 0.0);
  std::vector<double> k2(p * p, 0.0);
  std::vector<double> mean(p, 0.0);
  for (std::size_t r = 0; r < starts.size(); ++r) {
    const std::size_t begin = starts[r];
    const std::size_t end = r + 1 < starts.size() ? starts[r + 1] : n;
    for (std::size_t i = begin; i < end; ++i) {
      const double* xi = x.data() + i * p;
      // These sums are not reset between runs: time descends, so subjects already added are still
      // at risk. The whole run, censored subjects included, must be added before its events are
      // scored.
      s0 += w[i];
      for (std::size_t a = 0; a < p; ++a) {
        s1[a] += w[i] * xi[a];
        for (std::size_t b = 0; b < p; ++b) s2[a * p + b] += w[i] * xi[a] * xi[b];
      }
    }
    std::size_t e = 0;
    double d0 = 0.0;
    std::fill(d1.begin(), d1.end(), 0.0);
    std::fill(d2.begin(), d2.end(), 0.0);
    for (std::size_t i = begin; i < end; ++i) {
      if (!events[i]) continue;
      const double* xi = x.data() + i * p;
      ++e;
      d0 += w[i];
      for (std::size_t a = 0; a < p; ++a) {
        d1[a] += w[i] * xi[a];
        for (std::size_t b = 0; b < p; ++b) d2[a * p + b] += w[i] * xi[a] * xi[b];
      }
    }
    if (e == 0) continue;
    const double ed = static_cast<double>(e);
    // A single event gives Efron's handling one sub-step with k = 0, which removes nothing, so the
    // Breslow term is the same.
    if (model.ties() == CoxTies::Breslow || e == 1) {
      add_risk_set_term(info, s0, s1, s2, ed, mean);
      continue;
    }
    // With e = 3 the sub-steps remove 0, 1/3 and 2/3 of the tied events' sums from the risk set.
    for (std::size_t k = 0; k < e; ++k) {
      const double frac = static_cast<double>(k) / ed;
      for (std::size_t a = 0; a < p; ++a) k1[a] = s1[a] - frac * d1[a];
      for (std::size_t a = 0; a < p * p; ++a) k2[a] = s2[a] - frac * d2[a];
      add_risk_set_term(info, s0 - frac * d0, k1, k2, 1.0, mean);
    }
  }
  for (std::size_t a = 0; a < p; ++a) {
    for (std::size_t b = a + 1; b < p; ++b) {
      // Entries (a, b) and (b, a) multiply their factors in different orders and may round
      // differently; averaging makes the result exactly symmetric.
      const double m = (info[a * p + b] + info[b * p + a]) / 2.0;
      info[a * p + b] = m;
      info[b * p + a] = m;
    }
  }
  return info;
}

std::optional<std::vector<double>> invert_information(std::span<const double> information, std::size_t p) {
  std::vector<double> scale(p);
  for (std::size_t a = 0; a < p; ++a) {
    const double diag = information[a * p + a];
    // The negated comparison also rejects NaN, which `diag <= 0.0` would let through.
    if (!(diag > 0.0) || !std::isfinite(diag)) return std::nullopt;
    scale[a] = 1.0 / std::sqrt(diag);
  }
  const auto ip = static_cast<Eigen::Index>(p);
  Eigen::MatrixXd corr(ip, ip);
  for (std::size_t a = 0; a < p; ++a) {
    for (std::size_t b = 0; b < p; ++b) {
      corr(static_cast<Eigen::Index>(a), static_cast<Eigen::Index>(b)) = information[a * p + b] * scale[a] * scale[b];
    }
  }
  const auto inv = try_inverse(corr);
  if (!inv) return std::nullopt;
  std::vector<double> out(p * p);
  for (std::size_t a = 0; a < p; ++a) {
    for (std::size_t b = 0; b < p; ++b) {
      // The same scaling applied again undoes the correlation form. Diagonal 4 and 100 with
      // off-diagonal 10 gives scales 0.5 and 0.1 and correlation 0.5; its inverse starts with 4/3,
      // and 4/3 * 0.5 * 0.5 = 1/3 is the first entry wanted.
      out[a * p + b] = (*inv)(static_cast<Eigen::Index>(a), static_cast<Eigen::Index>(b)) * scale[a] * scale[b];
    }
  }
  return out;
}

std::optional<CoxNewtonStep> cox_newton_step(const CoxPhModel& model, std::span<const double> beta) {
  const std::size_t p = model.dim();
  auto gradient = model.grad_nll(beta);
  auto info = cox_information(model, beta);
  if (!gradient || !info) return std::nullopt;
  const auto inverse = invert_information(*info, p);
  if (!inverse) return std::nullopt;
  // The model's gradient is minus the score divided by the number of events.
  const double d = static_cast<double>(model.n_events());
  CoxNewtonStep out;
  out.step.assign(p, 0.0);
  for (std::size_t a = 0; a < p; ++a) {
    // The score is -gradient * d, so subtracting here adds the inverse times the score.
    for (std::size_t b = 0; b < p; ++b) out.step[a] -= (*inverse)[a * p + b] * (*gradient)[b] * d;
    if (!std::isfinite(out.step[a])) return std::nullopt;
    out.decrement -= out.step[a] * (*gradient)[a] * d;
  }
  return out;
}

}  // namespace qx::survival
