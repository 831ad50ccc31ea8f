// The EM iteration: checks, E-step moments and the closed-form M-step.
#include "timeseries/em.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/log.hpp"
#include "core/number_text.hpp"
#include "timeseries/data_scale.hpp"
#include "timeseries/dense_internal.hpp"
#include "timeseries/kalman_filter.hpp"
#include "timeseries/rts_smoother.hpp"
#include "timeseries/rules_internal.hpp"

namespace qx::timeseries {

namespace {

using core::CoreError;
using core::CoreResult;
using core::fail;

using detail::finite_positive;

// m m' + P.
Matrix second_moment(std::span<const double> m, MatrixView p) {
  // For a state with mean m and covariance P this is E[x x'], the form in which the M-step needs
  // the smoothed states.
  const std::size_t n = m.size();
  Matrix out(n, n);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < n; ++j) out(i, j) = m[i] * m[j] + p(i, j);
  }
  return out;
}

// C D' + a b'.
Matrix cross_moment(std::span<const double> a, std::span<const double> b, MatrixView c, MatrixView d) {
  // With c a smoothed covariance and d a smoother gain, c d' is the covariance of two neighbouring
  // states; adding a b' turns it into the moment E[x(t+1) x(t)'].
  Matrix out(c.rows, d.rows);
  dense::matmul_nt(c.data, c.rows, c.cols, d.data, d.rows, out.data());
  for (std::size_t i = 0; i < a.size(); ++i) {
    for (std::size_t j = 0; j < b.size(); ++j) out(i, j) = out(i, j) + a[i] * b[j];
  }
  return out;
}

CoreResult<void> check_config(const KalmanModel& model, const ObservationRows& ys, const KalmanEmConfig& c) {
  if (c.max_iter == 0) return fail(CoreError::validation("max_iter must be > 0"));
  if (!finite_positive(c.tol)) return fail(CoreError::validation("tol must be finite and > 0"));
  if (!finite_positive(c.min_diag)) return fail(CoreError::validation("min_diag must be finite and > 0"));
  if (ys.size() < 2) return fail(CoreError::validation("need at least 2 observations"));
  if ((c.estimate_f || c.estimate_h) && (model.n_state() != 1 || model.n_obs() != 1)) {
    return fail(CoreError::validation("estimate_f/estimate_h currently require n_state=1 and n_obs=1"));
  }
  // Multiplying the state by c while dividing H by c and scaling Q by c^2 leaves the observations'
  // distribution alone, so Q and H cannot both be free. As estimate_q defaults to true, a caller
  // asking for estimate_h has to switch it off.
  if (c.estimate_q && c.estimate_h) {
    return fail(CoreError::validation("estimate_h requires estimate_q=false (fix Q to break scale degeneracy)"));
  }
  return {};
}

// The moments of one E-step.
struct EStep {
  KalmanSmootherResult smooth;
  std::vector<Matrix> gains;  // J(0) .. J(T-2)
};

// Smooths the filtered series and collects the gain of each transition. The model must be the one
// the filter ran with, so this has to finish before the M-step changes any parameter.
CoreResult<EStep> e_step(const KalmanModel& model, const KalmanFilterResult& filter) {
  auto smooth = rts_smooth(model, filter);
  if (!smooth) return fail(smooth.error());
  const std::size_t T = smooth->smoothed_means.size();
  if (T < 2) return fail(CoreError::validation("need at least 2 timesteps for EM"));
  // The smoother result is moved from here on; T was read before that and stays valid.
  EStep e{std::move(*smooth), {}};
  e.gains.reserve(T - 1);
  for (std::size_t t = 0; t + 1 < T; ++t) {
    auto j = smoother_gain(model, filter, t);
    if (!j) return fail(j.error());
    e.gains.push_back(std::move(*j));
  }
  return e;
}

// s00, s11 and s10 are the smoothed moments of transition t, from state t to t + 1: E[x(t) x(t)'],
// E[x(t+1) x(t+1)'] and E[x(t+1) x(t)']. Valid t run from 0 to T-2, one for each stored gain.
Matrix s00(const EStep& e, std::size_t t) {
  return second_moment(e.smooth.smoothed_means[t], e.smooth.smoothed_covs[t]);
}
Matrix s11(const EStep& e, std::size_t t) {
  return second_moment(e.smooth.smoothed_means[t + 1], e.smooth.smoothed_covs[t + 1]);
}
Matrix s10(const EStep& e, std::size_t t) {
  return cross_moment(e.smooth.smoothed_means[t + 1], e.smooth.smoothed_means[t], e.smooth.smoothed_covs[t + 1],
                      e.gains[t]);
}

// The regression of each state on the one before, with smoothed moments in place of the unknown
// states: F = sum S10 / sum S00. Reading entry (0, 0) alone is enough because check_config admits
// this update only for a scalar model.
CoreResult<void> update_f(KalmanModel& w, const EStep& e) {
  double num = 0.0, den = 0.0;
  for (std::size_t t = 0; t < e.gains.size(); ++t) {
    num += s10(e, t)(0, 0);
    den += s00(e, t)(0, 0);
  }
  if (!finite_positive(den)) return fail(CoreError::computation("EM estimate_f failed: invalid denominator"));
  const double a = num / den;
  if (!std::isfinite(a)) return fail(CoreError::computation("EM estimate_f failed: non-finite a"));
  w.F = Matrix(1, 1, a);
  return {};
}

// Regression of the observations on the states. The denominator includes the state's smoothed
// variance, not just its squared mean: a single y = 2 with mean 1 and variance 0.5 gives h = 2 /
// 1.5, about 1.33. Missing values add to neither sum.
CoreResult<void> update_h(KalmanModel& w, const ObservationRows& ys, const EStep& e) {
  double num = 0.0, den = 0.0;
  for (std::size_t t = 0; t < ys.size(); ++t) {
    const double y = ys[t][0];
    if (std::isnan(y)) continue;
    const auto m = e.smooth.smoothed_means[t];
    num += y * m[0];
    den += second_moment(m, e.smooth.smoothed_covs[t])(0, 0);
  }
  if (!finite_positive(den)) return fail(CoreError::computation("EM estimate_h failed: invalid denominator"));
  const double h = num / den;
  if (!std::isfinite(h)) return fail(CoreError::computation("EM estimate_h failed: non-finite h"));
  w.H = Matrix(1, 1, h);
  return {};
}

// The scale of one run: floors and jitter in units of the series' variance
// scale, and the names of the estimates the last M-step put on their floor.
struct RunScale {
  double min_diag = 1e-12;
  double scale = 1.0;
  std::vector<std::string> on_floor;
};

std::string diagonal_name(const char* matrix, std::size_t i) {
  return std::string(matrix) + "[" + std::to_string(i) + "][" + std::to_string(i) + "]";
}

// Q of a model with disturbed states: their variances from the M-step's
// diagonal, floored, and zero everywhere else.
CoreResult<Matrix> structural_q(const KalmanModel& w, const Matrix& acc, RunScale& run) {
  // This path does not go through ensure_spd: the zero variances of the undisturbed states are
  // part of the model's form, and a floor or jitter on the diagonal would give those states noise.
  const std::size_t n = w.n_state();
  const double floor = run.min_diag * run.scale;
  Matrix q(n, n);
  for (std::size_t i : w.disturbed_states) {
    double v = acc(i, i);
    if (!std::isfinite(v)) return fail(CoreError::validation("covariance has non-finite diagonal"));
    if (v < floor) {
      v = floor;
      run.on_floor.push_back(diagonal_name("Q", i));
    }
    q(i, i) = v;
  }
  return q;
}

// Runs ensure_spd in the units of this run and records the raised diagonal entries under the
// matrix's name, for the final warning.
CoreResult<Matrix> repaired(const char* name, Matrix m, RunScale& run) {
  std::vector<std::size_t> floored;
  auto r = ensure_spd(name, std::move(m), run.min_diag, run.scale, &floored);
  if (!r) return r;
  for (std::size_t i : floored) run.on_floor.push_back(diagonal_name(name, i));
  return r;
}

// Averages the expected outer product of x(t+1) - F x(t), expanded as S11 - F S10' - S10 F' + F
// S00 F'. In the scalar case with F = 1, S11 = 5, S10 = 2 and S00 = 1 a transition contributes 5 -
// 2 - 2 + 1 = 2. F is read from w, so it is the new one when estimate_f has just run.
CoreResult<void> update_q(KalmanModel& w, const EStep& e, RunScale& run) {
  const std::size_t n = w.n_state();
  const double* f = w.F.data();
  Matrix acc(n, n);
  std::vector<double> tmp(n * n), fs00(n * n);
  for (std::size_t t = 0; t < e.gains.size(); ++t) {
    const Matrix a00 = s00(e, t), a11 = s11(e, t), a10 = s10(e, t);
    Matrix a = a11;
    dense::matmul_nt(f, n, n, a10.data(), n, tmp.data());  // F S10'
    for (std::size_t i = 0; i < n * n; ++i) a.data()[i] = a.data()[i] - tmp[i];
    dense::matmul_nt(a10.data(), n, n, f, n, tmp.data());  // S10 F'
    for (std::size_t i = 0; i < n * n; ++i) a.data()[i] = a.data()[i] - tmp[i];
    dense::matmul(f, n, n, a00.data(), n, fs00.data());  // (F S00) F'
    dense::matmul_nt(fs00.data(), n, n, f, n, tmp.data());
    for (std::size_t i = 0; i < n * n; ++i) a.data()[i] = a.data()[i] + tmp[i];
    for (std::size_t i = 0; i < n * n; ++i) acc.data()[i] = acc.data()[i] + a.data()[i];
  }
  // T states have T-1 transitions, and the gains hold one entry for each, so this is the divisor
  // rather than T.
  const double transitions = static_cast<double>(e.gains.size());
  for (std::size_t i = 0; i < n * n; ++i) acc.data()[i] = acc.data()[i] / transitions;
  auto q = w.disturbed_states.empty() ? repaired("Q", std::move(acc), run) : structural_q(w, acc, run);
  if (!q) return fail(q.error());
  w.Q = std::move(*q);
  return {};
}

// Averages, over the steps where both components of a pair are observed, the residual product plus
// the uncertainty H P H' of the smoothed state. It reads H from w, so an H update has to come
// first.
CoreResult<void> update_r(KalmanModel& w, const ObservationRows& ys, const EStep& e, RunScale& run) {
  const std::size_t n = w.n_state();
  const std::size_t n_obs = w.n_obs();
  Matrix sum(n_obs, n_obs);
  std::vector<std::uint64_t> count(n_obs * n_obs, 0);
  for (std::size_t t = 0; t < ys.size(); ++t) {
    auto sel = select_observed(w, ys[t]);
    if (!sel) return fail(sel.error());
    // A step with nothing observed says nothing about R and adds to no count.
    if (!*sel) continue;
    const ObservedSubset& s = **sel;
    const std::size_t d = s.observed_indices.size();
    std::vector<double> e_vec(d), hp(d * n), hph(d * d);
    dense::matvec(s.h_obs.data(), d, n, e.smooth.smoothed_means[t].data(), e_vec.data());
    for (std::size_t a = 0; a < d; ++a) e_vec[a] = s.y_obs[a] - e_vec[a];
    dense::matmul(s.h_obs.data(), d, n, e.smooth.smoothed_covs[t].data, n, hp.data());
    dense::matmul_nt(hp.data(), d, n, s.h_obs.data(), d, hph.data());
    for (std::size_t a = 0; a < d; ++a) {
      for (std::size_t b = 0; b < d; ++b) {
        const double m = e_vec[a] * e_vec[b] + hph[a * d + b];
        // a and b count within the observed subset; ia and ib are the places in the full R. If
        // components 0 and 2 of three are observed, a = 1 lands in row 2.
        const std::size_t ia = s.observed_indices[a], ib = s.observed_indices[b];
        sum(ia, ib) = sum(ia, ib) + m;
        ++count[ia * n_obs + ib];
      }
    }
  }
  // Starting from the old R, a pair that was not observed together at any step keeps its previous
  // value instead of being divided by a zero count.
  Matrix r_new = w.R;
  bool any = false;
  for (std::size_t i = 0; i < n_obs * n_obs; ++i) {
    if (count[i] == 0) continue;
    any = true;
    r_new.data()[i] = sum.data()[i] / static_cast<double>(count[i]);
  }
  if (!any) return fail(CoreError::validation("cannot estimate R: all observations are missing"));
  // Entries averaged over different sets of steps need not form a positive definite matrix, so the
  // repair matters here even when each average is sound.
  auto r = repaired("R", std::move(r_new), run);
  if (!r) return fail(r.error());
  w.R = std::move(*r);
  return {};
}

}  // namespace

CoreResult<Matrix> ensure_spd(std::string_view name, Matrix m, double min_diag) {
  return ensure_spd(name, std::move(m), min_diag, 1.0, nullptr);
}

CoreResult<Matrix> ensure_spd(std::string_view name, Matrix m, double min_diag, double scale,
                              std::vector<std::size_t>* floored) {
  const std::size_t n = m.rows();
  Matrix s(n, n);
  // Symmetrised first because the factorisation reads the lower triangle only; otherwise
  // differences in the upper one would go unnoticed.
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < n; ++j) s(i, j) = (m(i, j) + m(j, i)) / 2.0;
  }
  const double floor = min_diag * scale;
  for (std::size_t j = 0; j < n; ++j) {
    if (!std::isfinite(s(j, j))) return fail(CoreError::validation("covariance has non-finite diagonal"));
    // Negative diagonals land here too. An entry exactly on the floor is neither changed nor
    // reported.
    if (s(j, j) < floor) {
      s(j, j) = floor;
      if (floored) floored->push_back(j);
    }
  }
  std::vector<double> l(n * n);
  if (dense::cholesky(s.data(), n, l.data())) return s;
  // The base keeps a lower limit of 1e-12 times the scale, so a very small min_diag lowers the
  // floor without making the jitter too small to help.
  const double base = std::max(min_diag, 1e-12) * scale;
  double jitter = base;
  for (int attempt = 0; attempt < 20; ++attempt) {
    // Each attempt starts again from s, so the jitters replace one another instead of adding up.
    Matrix c = s;
    for (std::size_t i = 0; i < n; ++i) c(i, i) = c(i, i) + jitter;
    if (dense::cholesky(c.data(), n, l.data())) {
      if (jitter >= base * 1000000.0) {
        core::log::warn(kEmLogTarget, "kalman_em: ensure_spd(" + std::string(name) +
                                          ") required large jitter=" + core::format_shortest(jitter) +
                                          " (base=" + core::format_shortest(base) + "); EM updates may be unstable");
      }
      return c;
    }
    jitter = jitter * 10.0;
  }
  return fail(CoreError::computation("failed to make covariance SPD (Cholesky never succeeded)"));
}

namespace {

// Counts single values, not rows: a row with two components of which one is NaN adds 1. This is
// the N of the log-likelihood's unit shift.
std::size_t observed_values(const ObservationRows& ys) {
  std::size_t n = 0;
  for (std::size_t t = 0; t < ys.size(); ++t) {
    for (double y : ys[t]) n += std::isnan(y) ? 0 : 1;
  }
  return n;
}

// The estimates on their floor, named once each and in a warning.
KalmanEmResult finished(KalmanEmResult result, RunScale& run) {
  // Both ways out of the iteration pass through here, so the scale and the floored names are
  // filled in whether or not the run converged.
  result.variance_scale = run.scale;
  result.on_floor = std::move(run.on_floor);
  if (!result.on_floor.empty()) {
    std::string names;
    for (const std::string& name : result.on_floor) names += (names.empty() ? "" : ", ") + name;
    core::log::warn(kEmLogTarget,
                    "kalman_em: " + names + " ended on the variance floor " +
                        core::format_debug(run.min_diag * run.scale) + " (min_diag " +
                        core::format_debug(run.min_diag) + " times the data's variance scale " +
                        core::format_debug(run.scale) +
                        "); the maximum of the likelihood may lie below it (a smaller min_diag lowers the floor)");
  }
  return result;
}

}  // namespace

CoreResult<KalmanEmResult> kalman_em(const KalmanModel& model, const ObservationRows& ys,
                                     const KalmanEmConfig& config) {
  if (auto ok = check_config(model, ys, config); !ok) return fail(ok.error());
  // The caller's model is copied into the result, and w refers to that copy, so the M-step updates
  // write directly into what is returned.
  KalmanEmResult result{model, {}, 0, false, 1.0, {}};
  KalmanModel& w = result.model;
  RunScale run;
  run.min_diag = config.min_diag;
  // The log-likelihood of the series in units of sqrt(s) is l + N/2 ln s:
  // relative to it the stopping rule reads the same in every unit.
  double unit_shift = 0.0;
  // Pass k filters with the model after k M-steps, which is why the trace has one entry more than
  // n_iter. With max_iter = 50 there are at most 51 filter passes and 50 updates, and the last
  // trace entry belongs to the returned model.
  for (std::uint64_t k = 0;; ++k) {
    auto filter = kalman_filter(w, ys);
    if (!filter) return fail(filter.error());
    if (k == 0) {
      // The first pass has checked the rows against the model.
      run.scale = observation_variance_scale(ys, w.n_obs());
      // Together with the scale this is set once and kept, as both depend on the data alone and
      // not on the parameters being fitted.
      unit_shift = 0.5 * static_cast<double>(observed_values(ys)) * std::log(run.scale);
    }
    const double ll = filter->log_likelihood;
    result.loglik_trace.push_back(ll);
    if (k >= 1) {
      const double prev = result.loglik_trace[k - 1];
      // With no shift, a move from -100 to -99.9999 gives 0.0001 / 101, about 9.9e-7, which meets
      // a tol of 1e-6. The added 1 keeps the divisor away from zero, and a NaN log-likelihood
      // makes the comparison false, so it does not count as convergence.
      if (config.tol >= std::abs(ll - prev) / (std::abs(prev + unit_shift) + 1.0)) {
        result.converged = true;
        result.n_iter = k;
        return finished(std::move(result), run);
      }
    }
    // Tested after the tolerance, so a run that settles exactly on its last allowed update is
    // still reported as converged.
    if (k == config.max_iter) {
      result.n_iter = config.max_iter;
      return finished(std::move(result), run);
    }
    // All the updates below share these moments, taken under the model before the step, while each
    // reads the parameters already renewed: Q uses the new F and R the new H. Their order
    // therefore matters.
    auto e = e_step(w, *filter);
    if (!e) return fail(e.error());
    // Cleared at each M-step, so that an estimate which has since risen off its floor is not named
    // in the result.
    run.on_floor.clear();
    if (config.estimate_f) {
      if (auto ok = update_f(w, *e); !ok) return fail(ok.error());
    }
    if (config.estimate_h) {
      if (auto ok = update_h(w, ys, *e); !ok) return fail(ok.error());
    }
    if (config.estimate_q) {
      if (auto ok = update_q(w, *e, run); !ok) return fail(ok.error());
    }
    if (config.estimate_r) {
      if (auto ok = update_r(w, ys, *e, run); !ok) return fail(ok.error());
    }
  }
}

}  // namespace qx::timeseries
