// The Cox censoring model of the churn uplift; see censoring_cox.hpp.
#include "survival/churn/censoring_cox.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

#include <Eigen/Cholesky>
#include <Eigen/Core>

namespace qx::survival::churn {

using core::CoreError;
using core::CoreResult;

namespace {

constexpr int kMaxNewtonSteps = 50;

struct PartialLikelihood {
  double log_likelihood = 0.0;
  Eigen::VectorXd score;
  Eigen::MatrixXd information;
};

}  // namespace

CoreResult<CoxCensoringModel> CoxCensoringModel::fit(std::span<const double> times, const std::vector<bool>& events,
                                                     std::span<const std::uint8_t> treated,
                                                     std::span<const std::vector<double>> rows) {
  const std::size_t n = times.size();
  const std::size_t p_all = n > 0 ? rows.front().size() : 0;
  CoxCensoringModel m;
  m.censored_.assign(n, false);
  m.inverse_weight_.assign(n, 1.0);
  std::size_t n_censored = 0;
  for (std::size_t i = 0; i < n; ++i) {
    m.censored_[i] = !events[i];
    if (!events[i]) ++n_censored;
  }

  // Standardised columns: the fit and its tolerances are the same in any
  // unit of a covariate. A constant column carries nothing.
  std::vector<std::size_t> candidates;
  std::vector<double> mean(p_all, 0.0), scale(p_all, 0.0);
  for (std::size_t j = 0; j < p_all; ++j) {
    double sum = 0.0;
    for (std::size_t i = 0; i < n; ++i) sum += rows[i][j];
    mean[j] = sum / static_cast<double>(n);
    double ss = 0.0;
    for (std::size_t i = 0; i < n; ++i) ss += (rows[i][j] - mean[j]) * (rows[i][j] - mean[j]);
    scale[j] = std::sqrt(ss / static_cast<double>(n));
    if (scale[j] > 1e-12 * std::fabs(mean[j]) && scale[j] > 0.0)
      candidates.push_back(j);
    else
      m.dropped_.push_back(j);
  }

  for (std::size_t i = 0; i < n; ++i) m.strata_[treated[i] == 1 ? 1 : 0].order.push_back(i);
  for (Stratum& s : m.strata_) {
    std::stable_sort(s.order.begin(), s.order.end(), [&](std::size_t l, std::size_t r) { return times[l] < times[r]; });
    for (std::size_t k = 0; k < s.order.size();) {
      Group g;
      g.begin = k;
      while (k < s.order.size() && times[s.order[k]] == times[s.order[g.begin]]) {
        if (m.censored_[s.order[k]]) g.censored += 1.0;
        ++k;
      }
      g.end = k;
      s.groups.push_back(std::move(g));
    }
  }
  // Without a censoring there is nothing to model (G is 1) and no covariate
  // is left out for what it tells.
  if (n_censored == 0) {
    m.dropped_.clear();
    return m;
  }
  if (candidates.empty()) return m;

  // The log partial likelihood of the censorings over the columns `cols`
  // of z (n x q): each censoring's risk set holds the customers of its arm
  // with a later time and those censored at its own time.
  const auto evaluate = [&](const std::vector<double>& z, std::size_t q, const Eigen::VectorXd& beta) {
    PartialLikelihood out;
    out.score = Eigen::VectorXd::Zero(static_cast<Eigen::Index>(q));
    out.information = Eigen::MatrixXd::Zero(static_cast<Eigen::Index>(q), static_cast<Eigen::Index>(q));
    Eigen::VectorXd s1(static_cast<Eigen::Index>(q));
    Eigen::MatrixXd s2(static_cast<Eigen::Index>(q), static_cast<Eigen::Index>(q));
    for (const Stratum& s : m.strata_) {
      double s0 = 0.0;
      s1.setZero();
      s2.setZero();
      const auto add = [&](std::size_t i) {
        const Eigen::Map<const Eigen::VectorXd> zi(z.data() + i * q, static_cast<Eigen::Index>(q));
        const double r = std::exp(beta.dot(zi));
        s0 += r;
        s1 += r * zi;
        s2 += r * zi * zi.transpose();
      };
      for (std::size_t g = s.groups.size(); g-- > 0;) {
        const Group& grp = s.groups[g];
        for (std::size_t k = grp.begin; k < grp.end; ++k) {
          if (m.censored_[s.order[k]]) add(s.order[k]);
        }
        if (grp.censored > 0.0) {
          for (std::size_t k = grp.begin; k < grp.end; ++k) {
            const std::size_t i = s.order[k];
            if (!m.censored_[i]) continue;
            const Eigen::Map<const Eigen::VectorXd> zi(z.data() + i * q, static_cast<Eigen::Index>(q));
            out.log_likelihood += beta.dot(zi);
            out.score += zi;
          }
          const Eigen::VectorXd xbar = s1 / s0;
          out.log_likelihood -= grp.censored * std::log(s0);
          out.score -= grp.censored * xbar;
          out.information += grp.censored * (s2 / s0 - xbar * xbar.transpose());
        }
        for (std::size_t k = grp.begin; k < grp.end; ++k) {
          if (!m.censored_[s.order[k]]) add(s.order[k]);
        }
      }
    }
    return out;
  };
  const auto standardised = [&](const std::vector<std::size_t>& cols) {
    std::vector<double> z(n * cols.size());
    for (std::size_t i = 0; i < n; ++i) {
      for (std::size_t c = 0; c < cols.size(); ++c)
        z[i * cols.size() + c] = (rows[i][cols[c]] - mean[cols[c]]) / scale[cols[c]];
    }
    return z;
  };

  // Columns without information of their own: a pivot of the information at
  // b = 0 below 1e-9 of its diagonal entry (a linear combination of earlier
  // columns within the risk sets), or a diagonal entry below 1e-10 per
  // censoring (constant within each arm's risk sets, as the arm itself is).
  {
    const std::vector<double> z = standardised(candidates);
    const std::size_t q = candidates.size();
    const PartialLikelihood at_zero = evaluate(z, q, Eigen::VectorXd::Zero(static_cast<Eigen::Index>(q)));
    std::vector<std::size_t> kept_local;
    for (std::size_t c = 0; c < q; ++c) {
      const auto ci = static_cast<Eigen::Index>(c);
      const double diagonal = at_zero.information(ci, ci);
      bool keep = diagonal > 1e-10 * static_cast<double>(n_censored);
      if (keep && !kept_local.empty()) {
        const auto k = static_cast<Eigen::Index>(kept_local.size());
        Eigen::MatrixXd a(k, k);
        Eigen::VectorXd b(k);
        for (Eigen::Index r = 0; r < k; ++r) {
          b(r) = at_zero.information(static_cast<Eigen::Index>(kept_local[static_cast<std::size_t>(r)]), ci);
          for (Eigen::Index s = 0; s < k; ++s)
            a(r, s) = at_zero.information(static_cast<Eigen::Index>(kept_local[static_cast<std::size_t>(r)]),
                                          static_cast<Eigen::Index>(kept_local[static_cast<std::size_t>(s)]));
        }
        const double pivot = diagonal - b.dot(a.ldlt().solve(b));
        keep = pivot > 1e-9 * diagonal;
      }
      if (keep)
        kept_local.push_back(c);
      else
        m.dropped_.push_back(candidates[c]);
    }
    for (std::size_t c : kept_local) m.columns_.push_back(candidates[c]);
  }
  std::sort(m.dropped_.begin(), m.dropped_.end());
  m.p_ = m.columns_.size();
  if (m.p_ == 0) return m;
  const std::size_t p = m.p_;
  const auto pe = static_cast<Eigen::Index>(p);
  m.z_ = standardised(m.columns_);

  // Newton-Raphson from b = 0, each step halved while the log partial
  // likelihood falls, until the Newton decrement U' I^-1 U is below 1e-13
  // of the log partial likelihood (or no step raises it any more).
  Eigen::VectorXd beta = Eigen::VectorXd::Zero(pe);
  PartialLikelihood at = evaluate(m.z_, p, beta);
  bool settled = false;
  for (int step = 0; step < kMaxNewtonSteps && !settled; ++step) {
    const Eigen::LDLT<Eigen::MatrixXd> ldlt(at.information);
    if (ldlt.info() != Eigen::Success) break;
    const Eigen::VectorXd delta = ldlt.solve(at.score);
    const double decrement = at.score.dot(delta);
    if (!(decrement > 1e-13 * std::fabs(at.log_likelihood))) {
      settled = true;
      break;
    }
    double t = 1.0;
    bool raised = false;
    for (int halving = 0; halving < 40; ++halving, t *= 0.5) {
      const Eigen::VectorXd trial = beta + t * delta;
      PartialLikelihood next = evaluate(m.z_, p, trial);
      if (std::isfinite(next.log_likelihood) && next.log_likelihood >= at.log_likelihood) {
        raised = next.log_likelihood > at.log_likelihood;
        beta = trial;
        at = std::move(next);
        break;
      }
    }
    if (!raised) settled = true;
  }
  if (!settled) {
    return core::fail(CoreError::computation("the censoring model did not converge in " +
                                             std::to_string(kMaxNewtonSteps) +
                                             " Newton steps: the covariates may separate the censored customers "
                                             "from the others"));
  }

  const Eigen::LDLT<Eigen::MatrixXd> ldlt(at.information);
  // Where the covariates separate the censored customers from those at risk
  // with them, the partial likelihood keeps rising as a coefficient grows
  // without bound: each Newton step still moves it by about as much as the
  // last, while at a maximum the last step is nothing beside the coefficient
  // (the test of R's coxph, which warns "coefficient may be infinite"). Far
  // out the sums overflow: the largest coefficient is the one named then.
  {
    const Eigen::VectorXd last_step = ldlt.solve(at.score);
    std::optional<std::size_t> unbounded;
    if (!(at.information.allFinite() && at.score.allFinite() && last_step.allFinite())) {
      Eigen::Index largest = 0;
      beta.cwiseAbs().maxCoeff(&largest);
      unbounded = static_cast<std::size_t>(largest);
    }
    for (std::size_t c = 0; c < p && !unbounded; ++c) {
      const auto ci = static_cast<Eigen::Index>(c);
      if (std::fabs(last_step(ci)) > 1e-3 * std::fmax(1.0, std::fabs(beta(ci)))) unbounded = c;
    }
    if (unbounded) {
      return core::fail(CoreError::computation(
          "the censoring model's coefficient of covariate " + std::to_string(m.columns_[*unbounded] + 1) +
          " runs to infinity: that covariate separates the customers censored from those still at risk with them, "
          "so the chance of staying uncensored falls to 0 for some customers and their weights have no bound"));
    }
  }
  const Eigen::MatrixXd inverse = ldlt.solve(Eigen::MatrixXd::Identity(pe, pe));
  m.information_inverse_.assign(inverse.data(), inverse.data() + p * p);
  m.risk_.assign(n, 1.0);
  for (std::size_t i = 0; i < n; ++i) {
    const Eigen::Map<const Eigen::VectorXd> zi(m.z_.data() + i * p, pe);
    m.risk_[i] = std::exp(beta.dot(zi));
  }

  // Breslow's baseline hazard per arm, and 1 / G(t-) = exp(r H(t-)).
  for (Stratum& s : m.strata_) {
    double s0 = 0.0;
    std::vector<double> s1(p, 0.0);
    const auto add = [&](std::size_t i) {
      s0 += m.risk_[i];
      for (std::size_t c = 0; c < p; ++c) s1[c] += m.risk_[i] * m.z_[i * p + c];
    };
    for (std::size_t g = s.groups.size(); g-- > 0;) {
      Group& grp = s.groups[g];
      for (std::size_t k = grp.begin; k < grp.end; ++k) {
        if (m.censored_[s.order[k]]) add(s.order[k]);
      }
      grp.s0 = s0;
      grp.s1 = s1;
      grp.hazard = grp.censored > 0.0 ? grp.censored / s0 : 0.0;
      for (std::size_t k = grp.begin; k < grp.end; ++k) {
        if (!m.censored_[s.order[k]]) add(s.order[k]);
      }
    }
    double cumulative = 0.0;
    for (const Group& grp : s.groups) {
      for (std::size_t k = grp.begin; k < grp.end; ++k) {
        const std::size_t i = s.order[k];
        m.inverse_weight_[i] = std::exp(m.risk_[i] * cumulative);
      }
      cumulative += grp.hazard;
    }
  }
  return m;
}

std::vector<double> CoxCensoringModel::influence(std::span<const double> w) const {
  const std::size_t n = inverse_weight_.size();
  std::vector<double> out(n, 0.0);
  const std::size_t p = p_;
  const auto pe = static_cast<Eigen::Index>(p);
  // Per customer k, over the censorings whose risk set holds it (those of
  // earlier times, and of its own time when it is censored): the summed
  // hazard and the summed hazard times the risk-set mean of z.
  std::vector<double> hazard_at_risk(n, 0.0);
  std::vector<double> xbar_hazard_at_risk(n * p, 0.0);
  Eigen::VectorXd b = Eigen::VectorXd::Zero(pe);  // sum_i w_i dLambda_i / dbeta
  for (const Stratum& s : strata_) {
    const std::size_t n_groups = s.groups.size();
    // after[g]: sum of w r over the customers whose time is after group g's.
    std::vector<double> after(n_groups, 0.0);
    double tail = 0.0;
    for (std::size_t g = n_groups; g-- > 0;) {
      after[g] = tail;
      for (std::size_t k = s.groups[g].begin; k < s.groups[g].end; ++k) {
        const std::size_t i = s.order[k];
        if (w[i] != 0.0) tail += w[i] * risk_[i];
      }
    }
    double compensator = 0.0;  // sum of censored R / s0^2 over earlier groups
    double hazard = 0.0;
    std::vector<double> xbar_hazard(p, 0.0);
    for (std::size_t g = 0; g < n_groups; ++g) {
      const Group& grp = s.groups[g];
      const bool counts = grp.censored > 0.0;
      const double own_compensator = counts ? grp.censored * after[g] / (grp.s0 * grp.s0) : 0.0;
      for (std::size_t k = grp.begin; k < grp.end; ++k) {
        const std::size_t i = s.order[k];
        const bool own = counts && censored_[i];
        double a = -risk_[i] * (compensator + (own ? own_compensator : 0.0));
        if (own) a += after[g] / grp.s0;
        out[i] = a;
        hazard_at_risk[i] = hazard + (own ? grp.hazard : 0.0);
        for (std::size_t c = 0; c < p; ++c) {
          xbar_hazard_at_risk[i * p + c] = xbar_hazard[c] + (own ? grp.hazard * grp.s1[c] / grp.s0 : 0.0);
        }
        if (w[i] != 0.0) {
          for (std::size_t c = 0; c < p; ++c) {
            b(static_cast<Eigen::Index>(c)) +=
                w[i] * risk_[i] * (z_[i * p + c] * hazard_at_risk[i] - xbar_hazard_at_risk[i * p + c]);
          }
        }
      }
      compensator += own_compensator;
      hazard += grp.hazard;
      for (std::size_t c = 0; c < p; ++c) xbar_hazard[c] += grp.hazard * (counts ? grp.s1[c] / grp.s0 : 0.0);
    }
  }
  if (p == 0) return out;
  // The coefficients' part: each customer's score residual through I^-1 b.
  const Eigen::Map<const Eigen::MatrixXd> inverse(information_inverse_.data(), pe, pe);
  const Eigen::VectorXd direction = inverse * b;
  for (const Stratum& s : strata_) {
    for (const Group& grp : s.groups) {
      for (std::size_t k = grp.begin; k < grp.end; ++k) {
        const std::size_t i = s.order[k];
        double u = 0.0;
        for (std::size_t c = 0; c < p; ++c) {
          double residual = -risk_[i] * (z_[i * p + c] * hazard_at_risk[i] - xbar_hazard_at_risk[i * p + c]);
          if (censored_[i] && grp.censored > 0.0) residual += z_[i * p + c] - grp.s1[c] / grp.s0;
          u += residual * direction(static_cast<Eigen::Index>(c));
        }
        out[i] += u;
      }
    }
  }
  return out;
}

}  // namespace qx::survival::churn
