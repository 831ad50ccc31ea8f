// Risk-set sweeps over a fitted Cox model: score residuals, the robust meat,
// the baseline hazard, and the coefficients without information.
#include "survival/cox_postfit.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>

#include "survival/numeric_helpers.hpp"

namespace qx::survival {

namespace {

constexpr double kFloor = 1e-300;

// max(x, 1e-300), giving the floor for a NaN x as well.
double floored(double x) { return x >= kFloor ? x : kFloor; }

// The events of one tie group and the hazard pieces of its sub-steps: one
// step for Breslow, d steps for Efron.
struct GroupHazard {
  std::size_t d = 0;
  std::vector<double> xbar;     // event mean of the group (p)
  double a = 0.0;               // sum of the step hazards
  std::vector<double> b;        // sum of step mean * step hazard (p)
  double a_event = 0.0;         // the same with the tied events' weights 1 - k/d
  std::vector<double> b_event;  // (p)
};

// Risk scores and the per-group hazard pieces, group by group in risk-set
// order (latest time first). Groups without events get d = 0.
struct Sweep {
  std::vector<double> w;
  std::vector<std::size_t> starts;
  std::vector<GroupHazard> groups;
};

Sweep sweep(const CoxRiskSetOrder& o, std::span<const double> beta, CoxTies ties) {
  const std::size_t n = o.times.size();
  const std::size_t p = o.p;
  Sweep s;
  s.w.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    double eta = 0.0;
    for (std::size_t j = 0; j < p; ++j) eta += o.x[i * p + j] * beta[j];
    s.w[i] = cox_risk_score(eta);
  }
  s.starts = tied_time_groups(o.times);
  s.groups.resize(s.starts.size());
  double s0 = 0.0;
  std::vector<double> s1(p, 0.0);
  std::vector<double> d1(p, 0.0);
  std::vector<double> mean(p, 0.0);
  for (std::size_t g = 0; g < s.starts.size(); ++g) {
    const std::size_t begin = s.starts[g];
    const std::size_t end = g + 1 < s.starts.size() ? s.starts[g + 1] : n;
    for (std::size_t i = begin; i < end; ++i) {
      s0 += s.w[i];
      for (std::size_t j = 0; j < p; ++j) s1[j] += s.w[i] * o.x[i * p + j];
    }
    std::size_t d = 0;
    double d0 = 0.0;
    std::fill(d1.begin(), d1.end(), 0.0);
    for (std::size_t i = begin; i < end; ++i) {
      if (!o.events[i]) continue;
      ++d;
      d0 += s.w[i];
      for (std::size_t j = 0; j < p; ++j) d1[j] += s.w[i] * o.x[i * p + j];
    }
    GroupHazard& h = s.groups[g];
    h.d = d;
    if (d == 0) continue;
    h.xbar.assign(p, 0.0);
    h.b.assign(p, 0.0);
    h.b_event.assign(p, 0.0);
    const double dd = static_cast<double>(d);
    if (ties == CoxTies::Breslow) {
      const double den = floored(s0);
      const double hazard = dd / den;
      for (std::size_t j = 0; j < p; ++j) {
        h.xbar[j] = s1[j] / den;
        h.b[j] = h.xbar[j] * hazard;
      }
      h.a = hazard;
      h.a_event = hazard;
      h.b_event = h.b;
      continue;
    }
    for (std::size_t k = 0; k < d; ++k) {
      const double frac = static_cast<double>(k) / dd;
      const double den = floored(s0 - frac * d0);
      const double hazard = 1.0 / den;
      const double keep = 1.0 - frac;
      h.a += hazard;
      h.a_event += keep * hazard;
      for (std::size_t j = 0; j < p; ++j) {
        mean[j] = (s1[j] - frac * d1[j]) / den;
        h.xbar[j] += mean[j];
        h.b[j] += mean[j] * hazard;
        h.b_event[j] += keep * mean[j] * hazard;
      }
    }
    for (std::size_t j = 0; j < p; ++j) h.xbar[j] /= dd;
  }
  return s;
}

void add_outer(std::vector<double>& m, std::span<const double> v) {
  const std::size_t p = v.size();
  for (std::size_t a = 0; a < p; ++a) {
    for (std::size_t b = 0; b < p; ++b) m[a * p + b] += v[a] * v[b];
  }
}

}  // namespace

CoxRiskSetOrder cox_risk_set_order(std::span<const double> times, const std::vector<bool>& events,
                                   std::span<const std::vector<double>> x,
                                   std::optional<std::span<const std::int64_t>> labels) {
  const std::size_t n = times.size();
  CoxRiskSetOrder o;
  o.p = x.empty() ? 0 : x.front().size();
  o.input_index.resize(n);
  std::iota(o.input_index.begin(), o.input_index.end(), std::size_t{0});
  std::stable_sort(o.input_index.begin(), o.input_index.end(),
                   [&](std::size_t a, std::size_t b) { return total_order_key(times[a]) > total_order_key(times[b]); });
  o.times.reserve(n);
  o.events.reserve(n);
  o.x.reserve(n * o.p);
  if (labels) o.labels.emplace().reserve(n);
  for (std::size_t s : o.input_index) {
    o.times.push_back(times[s]);
    o.events.push_back(events[s]);
    o.x.insert(o.x.end(), x[s].begin(), x[s].begin() + static_cast<std::ptrdiff_t>(o.p));
    if (labels) o.labels->push_back((*labels)[s]);
  }
  return o;
}

std::vector<std::size_t> tied_time_groups(std::span<const double> ordered_times) {
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i < ordered_times.size(); ++i) {
    if (i == 0 || ordered_times[i] != ordered_times[i - 1]) starts.push_back(i);
  }
  return starts;
}

double cox_risk_score(double eta) { return std::exp(std::min(std::max(eta, -700.0), 700.0)); }

std::vector<double> cox_score_residuals(std::span<const double> times, const std::vector<bool>& events,
                                        std::span<const std::vector<double>> x, std::span<const double> beta,
                                        CoxTies ties) {
  const CoxRiskSetOrder o = cox_risk_set_order(times, events, x);
  const std::size_t n = o.times.size();
  const std::size_t p = o.p;
  std::vector<double> out(n * p, 0.0);
  if (n == 0 || p == 0) return out;
  const Sweep s = sweep(o, beta, ties);
  // The at-risk term sums over the event times at or before a subject's
  // time, so the hazard pieces are accumulated from the earliest group on.
  double a_cum = 0.0;
  std::vector<double> b_cum(p, 0.0);
  std::vector<double> b_own(p, 0.0);
  for (std::size_t g = s.starts.size(); g-- > 0;) {
    const GroupHazard& h = s.groups[g];
    const double a_before = a_cum;
    const std::vector<double> b_before = b_cum;
    if (h.d > 0) {
      a_cum += h.a;
      for (std::size_t j = 0; j < p; ++j) b_cum[j] += h.b[j];
    }
    const std::size_t begin = s.starts[g];
    const std::size_t end = g + 1 < s.starts.size() ? s.starts[g + 1] : n;
    for (std::size_t i = begin; i < end; ++i) {
      const double* xi = o.x.data() + i * p;
      double* r = out.data() + o.input_index[i] * p;
      const bool tied_event = o.events[i] && h.d > 0;
      const double a = tied_event ? a_before + h.a_event : a_cum;
      for (std::size_t j = 0; j < p; ++j) {
        b_own[j] = tied_event ? b_before[j] + h.b_event[j] : b_cum[j];
        const double at_risk = s.w[i] * (xi[j] * a - b_own[j]);
        const double event_term = o.events[i] ? xi[j] - h.xbar[j] : 0.0;
        r[j] = event_term - at_risk;
      }
    }
  }
  return out;
}

std::vector<double> cox_robust_covariance(std::span<const double> times, const std::vector<bool>& events,
                                          std::span<const std::vector<double>> x, std::span<const double> beta,
                                          CoxTies ties, std::optional<std::span<const std::int64_t>> labels) {
  const std::size_t n = times.size();
  const std::size_t p = x.empty() ? 0 : x.front().size();
  const std::vector<double> res = cox_score_residuals(times, events, x, beta, ties);
  std::vector<double> meat(p * p, 0.0);
  if (!labels) {
    for (std::size_t i = 0; i < n; ++i) add_outer(meat, std::span<const double>(res.data() + i * p, p));
    return meat;
  }
  // Ascending labels, so that the sum is the same from run to run.
  std::map<std::int64_t, std::vector<double>> clusters;
  for (std::size_t i = 0; i < n; ++i) {
    auto& sum = clusters[(*labels)[i]];
    if (sum.empty()) sum.assign(p, 0.0);
    for (std::size_t j = 0; j < p; ++j) sum[j] += res[i * p + j];
  }
  for (const auto& [label, sum] : clusters) add_outer(meat, sum);
  return meat;
}

std::vector<double> cox_sandwich(std::span<const double> v, std::span<const double> meat, std::size_t p) {
  std::vector<double> vb(p * p, 0.0);
  std::vector<double> r(p * p, 0.0);
  for (std::size_t a = 0; a < p; ++a) {
    for (std::size_t b = 0; b < p; ++b) {
      double sum = 0.0;
      for (std::size_t k = 0; k < p; ++k) sum += v[a * p + k] * meat[k * p + b];
      vb[a * p + b] = sum;
    }
  }
  for (std::size_t a = 0; a < p; ++a) {
    for (std::size_t b = 0; b < p; ++b) {
      double sum = 0.0;
      for (std::size_t k = 0; k < p; ++k) sum += vb[a * p + k] * v[k * p + b];
      r[a * p + b] = sum;
    }
  }
  return r;
}

CoxBaselineHazard cox_baseline_cumhaz(std::span<const double> times, const std::vector<bool>& events,
                                      std::span<const std::vector<double>> x, std::span<const double> beta,
                                      CoxTies ties) {
  CoxBaselineHazard out;
  if (times.empty() || x.empty() || x.front().empty()) return out;
  const CoxRiskSetOrder o = cox_risk_set_order(times, events, x);
  const Sweep s = sweep(o, beta, ties);
  // The groups come latest first; the running sum goes from the earliest.
  double cum = 0.0;
  for (std::size_t g = s.starts.size(); g-- > 0;) {
    if (s.groups[g].d == 0) continue;
    cum += s.groups[g].a;
    out.times.push_back(o.times[s.starts[g]]);
    out.cumhaz.push_back(cum);
  }
  return out;
}

std::vector<bool> cox_inestimable_coefficients(std::span<const double> information, std::span<const double> column_size,
                                               std::size_t p) {
  std::vector<bool> out(p, false);
  for (std::size_t k = 0; k < p; ++k) {
    const double i_kk = information[k * p + k];
    // Rounding leaves a constant column's centred values near 1e-16 of its
    // size; a covariate that varies by 1e-12 of its size or more passes.
    if (!(i_kk > 1e-24 * column_size[k])) out[k] = true;
  }
  // Column by column, as R's cholesky2: a pivot of the correlation form at or
  // below the tolerance marks the column, which then takes no part.
  std::vector<double> l(p * p, 0.0);
  for (std::size_t k = 0; k < p; ++k) {
    if (out[k]) continue;
    const double dk = std::sqrt(information[k * p + k]);
    auto corr = [&](std::size_t a) { return information[a * p + k] / (std::sqrt(information[a * p + a]) * dk); };
    double pivot = 1.0;
    for (std::size_t j = 0; j < k; ++j) {
      if (!out[j]) pivot -= l[k * p + j] * l[k * p + j];
    }
    if (!(pivot > 1e-9)) {
      out[k] = true;
      continue;
    }
    const double root = std::sqrt(pivot);
    for (std::size_t a = k + 1; a < p; ++a) {
      if (out[a]) continue;
      double sum = corr(a);
      for (std::size_t j = 0; j < k; ++j) {
        if (!out[j]) sum -= l[a * p + j] * l[k * p + j];
      }
      l[a * p + k] = sum / root;
    }
    l[k * p + k] = root;
  }
  return out;
}

}  // namespace qx::survival
