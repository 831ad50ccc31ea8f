// Cox partial likelihood (Breslow and Efron ties) and its score.
//
// References: D. R. Cox, "Regression models and life-tables", JRSS B 34
// (1972); B. Efron, "The efficiency of Cox's likelihood function for
// censored data", JASA 72 (1977).
#include "survival/cox_ph.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "survival/kaplan_meier.hpp"
#include "survival/numeric_helpers.hpp"

namespace qx::survival {

using core::CoreError;
using core::CoreResult;

// Checks and sorts survival data into a model, then evaluates its mean negative log partial
// likelihood and gradient. create leaves the rows in descending time with the start of each tie
// run, and the evaluations depend on that order. nll and grad_nll follow the same path:
// check_params, then linear_predictors for the weights, then one sweep over the runs that adds a
// run to the risk set before scoring its events. Both divide by the event count, so their results
// are on the same scale.
CoreResult<CoxPhModel> CoxPhModel::create(std::vector<double> times, std::vector<bool> events,
                                          std::vector<std::vector<double>> x, CoxTies ties) {
  if (auto v = validate_times_events(times, events); !v) return core::fail(v.error());
  const std::size_t n = times.size();
  const std::size_t p = x.empty() ? 0 : x.front().size();
  if (p == 0) return core::fail(CoreError::validation("X must have at least 1 feature column"));
  if (x.size() != n) {
    return core::fail(CoreError::validation("X must have n rows: expected " + std::to_string(n) + ", got " +
                                            std::to_string(x.size())));
  }
  const auto n_events = static_cast<std::size_t>(std::count(events.begin(), events.end(), true));
  // From here on the event count is at least 1, which nll and grad_nll rely on when they divide by
  // it.
  if (n_events == 0) return core::fail(CoreError::validation("need at least one event"));
  auto flat_rows = flatten_rows(x, p);
  if (!flat_rows) return core::fail(flat_rows.error());
  const std::vector<double>& flat = *flat_rows;
  std::vector<double> mean(p, 0.0);
  for (std::size_t r = 0; r < n; ++r) {
    for (std::size_t j = 0; j < p; ++j) mean[j] += flat[r * p + j];
  }
  for (std::size_t j = 0; j < p; ++j) mean[j] /= static_cast<double>(n);

  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), std::size_t{0});
  // Descending time lets a risk set grow by appending rows. Stability keeps subjects with equal
  // keys in input order, so the order of summation, and with it the rounding, is reproducible.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return total_order_key(times[a]) > total_order_key(times[b]); });

  CoxPhModel m;
  m.n_ = n;
  m.p_ = p;
  m.n_events_ = n_events;
  m.ties_ = ties;
  m.events_.resize(n);
  m.x_.resize(n * p);
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t s = order[i];
    m.events_[i] = events[s];
    // Subtracting a column mean shifts every linear predictor by the same amount, which cancels in
    // the partial likelihood, while the exponents stay closer to zero.
    for (std::size_t j = 0; j < p; ++j) m.x_[i * p + j] = flat[s * p + j] - mean[j];
    // Ordered times 5, 3, 3, 1 give starts 0, 1 and 3; a run ends where the next begins, and the
    // last ends at n. The comparison is on the times themselves, so -0 and +0 share a run even if
    // their sort keys differ.
    if (i == 0 || times[s] != times[order[i - 1]]) m.tie_starts_.push_back(i);
  }
  return m;
}

std::vector<std::string> CoxPhModel::parameter_names() const {
  std::vector<std::string> names;
  names.reserve(p_);
  for (std::size_t j = 0; j < p_; ++j) names.push_back("beta" + std::to_string(j + 1));
  return names;
}

std::vector<inference::Bound> CoxPhModel::parameter_bounds() const {
  const double inf = std::numeric_limits<double>::infinity();
  return std::vector<inference::Bound>(p_, inference::Bound{-inf, inf});
}

// The length is tested first. linear_predictors reads p_ entries of beta without a check of its
// own, so this has to run before it.
CoreResult<void> CoxPhModel::check_params(std::span<const double> beta) const {
  if (beta.size() != p_) return core::fail(CoreError::validation("params length mismatch"));
  for (double b : beta) {
    if (!std::isfinite(b)) return core::fail(CoreError::validation("params must be finite"));
  }
  return {};
}

void CoxPhModel::linear_predictors(std::span<const double> beta, std::vector<double>& eta,
                                   std::vector<double>& w) const {
  eta.resize(n_);
  w.resize(n_);
  for (std::size_t i = 0; i < n_; ++i) {
    const double* row = x_.data() + i * p_;
    double e = 0.0;
    for (std::size_t j = 0; j < p_; ++j) e += row[j] * beta[j];
    eta[i] = e;
    // exp overflows a double a little above 709 and reaches zero near -745, so the clamp keeps the
    // weights of finite predictors finite and positive. Only the weight is clamped; eta keeps its
    // full value.
    w[i] = std::exp(std::min(std::max(e, -700.0), 700.0));
  }
}

CoreResult<double> CoxPhModel::nll(std::span<const double> beta) const {
  if (auto c = check_params(beta); !c) return core::fail(c.error());
  std::vector<double> eta;
  std::vector<double> w;
  linear_predictors(beta, eta, w);
  double ll = 0.0;
  double s0 = 0.0;
  const std::size_t runs = tie_starts_.size();
  for (std::size_t r = 0; r < runs; ++r) {
    const std::size_t begin = tie_starts_[r];
    const std::size_t end = r + 1 < runs ? tie_starts_[r + 1] : n_;
    // s0 carries over from run to run. Adding the whole run first puts subjects tied at this time,
    // censored ones too, in the risk set of its events.
    for (std::size_t i = begin; i < end; ++i) s0 += w[i];
    std::size_t e = 0;
    double sum_eta = 0.0;
    double t0 = 0.0;
    for (std::size_t i = begin; i < end; ++i) {
      if (!events_[i]) continue;
      ++e;
      sum_eta += eta[i];
      t0 += w[i];
    }
    // A run of censored subjects adds no likelihood term, but its weights stay in s0 for the
    // earlier times that follow.
    if (e == 0) continue;
    ll += sum_eta;
    const double ed = static_cast<double>(e);
    if (ties_ == CoxTies::Breslow) {
      ll -= ed * std::log(s0);
    } else {
      // Each tied event gets its own denominator. With s0 = 10, t0 = 6 and e = 3 they are 10, 8
      // and 6, where Breslow would use 10 three times.
      for (std::size_t m = 0; m < e; ++m) {
        const double frac = static_cast<double>(m) / ed;
        ll -= std::log(std::max(s0 - frac * t0, 1e-300));
      }
    }
  }
  return -ll * (1.0 / static_cast<double>(n_events_));
}

CoreResult<std::vector<double>> CoxPhModel::grad_nll(std::span<const double> beta) const {
  if (auto c = check_params(beta); !c) return core::fail(c.error());
  std::vector<double> eta;
  std::vector<double> w;
  linear_predictors(beta, eta, w);
  std::vector<double> u(p_, 0.0);
  std::vector<double> s1(p_, 0.0);
  std::vector<double> t1(p_, 0.0);
  std::vector<double> x1(p_, 0.0);
  double s0 = 0.0;
  const std::size_t runs = tie_starts_.size();
  for (std::size_t r = 0; r < runs; ++r) {
    const std::size_t begin = tie_starts_[r];
    const std::size_t end = r + 1 < runs ? tie_starts_[r + 1] : n_;
    for (std::size_t i = begin; i < end; ++i) {
      const double* row = x_.data() + i * p_;
      s0 += w[i];
      for (std::size_t j = 0; j < p_; ++j) s1[j] += w[i] * row[j];
    }
    std::size_t e = 0;
    double t0 = 0.0;
    std::fill(t1.begin(), t1.end(), 0.0);
    std::fill(x1.begin(), x1.end(), 0.0);
    for (std::size_t i = begin; i < end; ++i) {
      if (!events_[i]) continue;
      const double* row = x_.data() + i * p_;
      ++e;
      t0 += w[i];
      for (std::size_t j = 0; j < p_; ++j) {
        // t1 is weighted because it is taken out of the risk-set sum s1; x1 is unweighted because
        // it is the events' own contribution to the score.
        t1[j] += w[i] * row[j];
        x1[j] += row[j];
      }
    }
    if (e == 0) continue;
    const double ed = static_cast<double>(e);
    if (ties_ == CoxTies::Breslow) {
      const double denom = std::max(s0, 1e-300);
      for (std::size_t j = 0; j < p_; ++j) u[j] = (u[j] + x1[j]) - ed * s1[j] / denom;
    } else {
      for (std::size_t j = 0; j < p_; ++j) {
        double sum = 0.0;
        // The sub-steps use the same fractions and floor as nll, so the gradient matches its Efron
        // terms; a change to one needs the same change in the other.
        for (std::size_t m = 0; m < e; ++m) {
          const double frac = static_cast<double>(m) / ed;
          sum += (s1[j] - frac * t1[j]) / std::max(s0 - frac * t0, 1e-300);
        }
        u[j] = (u[j] + x1[j]) - sum;
      }
    }
  }
  const double scale = 1.0 / static_cast<double>(n_events_);
  // u holds the score, the derivative of the log partial likelihood. The sign flip and the scale
  // turn it into the gradient of what nll returns.
  for (double& g : u) g = -g * scale;
  return u;
}

CoreResult<std::pair<double, std::vector<double>>> CoxPhModel::nll_and_grad(std::span<const double> beta) const {
  // A failure in nll returns at once, before the gradient is computed.
  auto v = nll(beta);
  if (!v) return core::fail(v.error());
  auto g = grad_nll(beta);
  if (!g) return core::fail(g.error());
  return std::pair<double, std::vector<double>>{*v, std::move(*g)};
}

}  // namespace qx::survival
