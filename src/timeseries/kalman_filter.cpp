// The Kalman filter: input checks, the per-step selection of the observed
// components, the update with its log-likelihood term and the prediction.
#include "timeseries/kalman_filter.hpp"

#include <cmath>
#include <string>

#include "timeseries/dense_internal.hpp"

namespace qx::timeseries {

namespace {

using core::CoreError;
using core::CoreResult;
using core::fail;

constexpr double kFilterLn2Pi = 1.8378770664093453;

// Scratch storage of one filter run, sized once.
struct Workspace {
  explicit Workspace(std::size_t n, std::size_t n_obs)
      : idx(n_obs),
        y(n_obs),
        h(n_obs * n),
        r(n_obs * n_obs),
        v(n_obs),
        hp(n_obs * n),
        s(n_obs * n_obs),
        l(n_obs * n_obs),
        x(n_obs),
        pht(n * n_obs),
        k(n * n_obs),
        mf(n),
        pf(n * n),
        a(n * n),
        ap(n * n),
        kr(n * n_obs),
        krk(n * n),
        m(n),
        p(n * n),
        next_m(n),
        fp(n * n) {}

  // Observed subset of the current step: d components, with h and r
  // pointing at the model's own H and R when every component is observed.
  std::size_t d = 0;
  const double* h_obs = nullptr;
  const double* r_obs = nullptr;
  std::vector<std::size_t> idx;
  std::vector<double> y, h, r;

  std::vector<double> v, hp, s, l, x, pht, k, mf, pf, a, ap, kr, krk;
  std::vector<double> m, p;  // running predicted state
  std::vector<double> next_m, fp;
};

// Fills the observed subset of `y` (already checked) into the workspace.
void select_into(const KalmanModel& model, std::span<const double> y, Workspace& w) {
  const std::size_t n = model.n_state();
  const std::size_t n_obs = model.n_obs();
  std::size_t d = 0;
  for (std::size_t i = 0; i < n_obs; ++i) {
    if (!std::isnan(y[i])) w.idx[d++] = i;
  }
  w.d = d;
  if (d == n_obs) {
    w.h_obs = model.H.data();
    w.r_obs = model.R.data();
    for (std::size_t i = 0; i < n_obs; ++i) w.y[i] = y[i];
    return;
  }
  for (std::size_t a = 0; a < d; ++a) {
    const std::size_t ia = w.idx[a];
    w.y[a] = y[ia];
    for (std::size_t j = 0; j < n; ++j) w.h[a * n + j] = model.H(ia, j);
    for (std::size_t b = 0; b < d; ++b) w.r[a * d + b] = model.R(ia, w.idx[b]);
  }
  w.h_obs = w.h.data();
  w.r_obs = w.r.data();
}

CoreResult<void> check_rows(const KalmanModel& model, const ObservationRows& ys) {
  if (ys.empty()) return fail(CoreError::validation("ys must be non-empty"));
  const std::size_t n_obs = model.n_obs();
  for (std::size_t t = 0; t < ys.size(); ++t) {
    const auto y = ys[t];
    if (y.size() != n_obs) {
      return fail(CoreError::validation("y[" + std::to_string(t) + "] has wrong length: expected " +
                                        std::to_string(n_obs) + ", got " + std::to_string(y.size())));
    }
    for (double c : y) {
      if (std::isinf(c)) {
        return fail(CoreError::validation("y[" + std::to_string(t) + "] must be finite or NaN (NaN means missing)"));
      }
    }
  }
  return {};
}

// One update with the observed subset in `w`: the filtered mean and
// covariance into w.mf and w.pf, the log-likelihood term into `term`.
CoreResult<void> update(std::size_t n, Workspace& w, double& term) {
  const std::size_t d = w.d;
  const double* h = w.h_obs;
  // Innovation v = y - h m.
  dense::matvec(h, d, n, w.m.data(), w.v.data());
  for (std::size_t i = 0; i < d; ++i) w.v[i] = w.y[i] - w.v[i];
  // S = (h P) h' + r.
  dense::matmul(h, d, n, w.p.data(), n, w.hp.data());
  dense::matmul_nt(w.hp.data(), d, n, h, d, w.s.data());
  for (std::size_t i = 0; i < d * d; ++i) w.s[i] += w.r_obs[i];
  if (!dense::cholesky(w.s.data(), d, w.l.data())) {
    return fail(CoreError::computation("Kalman update failed: innovation covariance not SPD"));
  }
  // Quadratic form v' S^-1 v.
  for (std::size_t i = 0; i < d; ++i) w.x[i] = w.v[i];
  dense::chol_solve_in_place(w.l.data(), d, w.x.data());
  double qf = 0.0;
  for (std::size_t i = 0; i < d; ++i) qf += w.v[i] * w.x[i];
  double log_det = 0.0;
  for (std::size_t j = 0; j < d; ++j) {
    const double ljj = w.l[j * d + j];
    if (!(std::isfinite(ljj) && ljj > 0.0)) {
      return fail(CoreError::computation("Kalman update failed: invalid Cholesky diagonal"));
    }
    const double ln = std::log(ljj);
    log_det += ln + ln;
  }
  term = -0.5 * (qf + (static_cast<double>(d) * kFilterLn2Pi + log_det));
  // Gain K = P h' S^-1 as the transpose of X, S X = (P h')'.
  dense::matmul_nt(w.p.data(), n, n, h, d, w.pht.data());  // n x d
  double* xt = w.hp.data();                                // reused: d x n
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < d; ++j) xt[j * n + i] = w.pht[i * d + j];
  }
  dense::chol_solve_columns_in_place(w.l.data(), d, xt, n);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < d; ++j) w.k[i * d + j] = xt[j * n + i];
  }
  // m_f = m + K v.
  dense::matvec(w.k.data(), n, d, w.v.data(), w.mf.data());
  for (std::size_t i = 0; i < n; ++i) w.mf[i] = w.m[i] + w.mf[i];
  // Joseph form: P_f = (A P) A' + (K r) K', A = I - K h.
  dense::matmul(w.k.data(), n, d, h, n, w.a.data());
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < n; ++j) w.a[i * n + j] = (i == j ? 1.0 : 0.0) - w.a[i * n + j];
  }
  dense::matmul(w.a.data(), n, n, w.p.data(), n, w.ap.data());
  dense::matmul_nt(w.ap.data(), n, n, w.a.data(), n, w.pf.data());
  dense::matmul(w.k.data(), n, d, w.r_obs, d, w.kr.data());
  dense::matmul_nt(w.kr.data(), n, d, w.k.data(), n, w.krk.data());
  for (std::size_t i = 0; i < n * n; ++i) w.pf[i] += w.krk[i];
  dense::symmetrize(w.pf.data(), n);
  return {};
}

// The filter loop; with `out` set, every step's moments are kept there.
CoreResult<double> run(const KalmanModel& model, const ObservationRows& ys, KalmanFilterResult* out) {
  if (auto ok = check_rows(model, ys); !ok) return fail(ok.error());
  const std::size_t n = model.n_state();
  const std::size_t T = ys.size();
  Workspace w(n, model.n_obs());
  w.m.assign(model.m0.begin(), model.m0.end());
  w.p.assign(model.P0.data(), model.P0.data() + n * n);
  if (out) {
    out->predicted_means = VectorSeries(n);
    out->predicted_covs = MatrixSeries(n, n);
    out->filtered_means = VectorSeries(n);
    out->filtered_covs = MatrixSeries(n, n);
    out->predicted_means.reserve(T);
    out->predicted_covs.reserve(T);
    out->filtered_means.reserve(T);
    out->filtered_covs.reserve(T);
  }
  double ll = 0.0;
  for (std::size_t t = 0; t < T; ++t) {
    if (out) {
      out->predicted_means.push_back(w.m);
      out->predicted_covs.push_back(MatrixView{w.p.data(), n, n});
    }
    select_into(model, ys[t], w);
    const double* mf = w.m.data();
    const double* pf = w.p.data();
    double term = 0.0;
    const bool updated = w.d > 0;
    if (updated) {
      if (auto ok = update(n, w, term); !ok) return fail(ok.error());
      mf = w.mf.data();
      pf = w.pf.data();
    }
    if (out) {
      out->filtered_means.push_back(std::span<const double>(mf, n));
      out->filtered_covs.push_back(MatrixView{pf, n, n});
    }
    // Predict the next step (also after the last one; that prediction is dropped).
    dense::matvec(model.F.data(), n, n, mf, w.next_m.data());
    dense::matmul(model.F.data(), n, n, pf, n, w.fp.data());
    dense::matmul_nt(w.fp.data(), n, n, model.F.data(), n, w.ap.data());
    for (std::size_t i = 0; i < n * n; ++i) w.p[i] = w.ap[i] + model.Q.data()[i];
    dense::symmetrize(w.p.data(), n);
    w.m.swap(w.next_m);
    if (updated) ll += term;
  }
  if (out) out->log_likelihood = ll;
  return ll;
}

}  // namespace

CoreResult<std::optional<ObservedSubset>> select_observed(const KalmanModel& model, std::span<const double> y) {
  const std::size_t n_obs = model.n_obs();
  if (y.size() != n_obs) {
    return fail(CoreError::validation("y has wrong length: expected " + std::to_string(n_obs) + ", got " +
                                      std::to_string(y.size())));
  }
  for (double c : y) {
    if (std::isinf(c)) return fail(CoreError::validation("y must be finite or NaN (NaN means missing)"));
  }
  ObservedSubset s;
  for (std::size_t i = 0; i < n_obs; ++i) {
    if (!std::isnan(y[i])) s.observed_indices.push_back(i);
  }
  if (s.observed_indices.empty()) return std::optional<ObservedSubset>();
  const std::size_t d = s.observed_indices.size();
  const std::size_t n = model.n_state();
  s.y_obs.resize(d);
  s.h_obs = Matrix(d, n);
  s.r_obs = Matrix(d, d);
  for (std::size_t a = 0; a < d; ++a) {
    const std::size_t ia = s.observed_indices[a];
    s.y_obs[a] = y[ia];
    for (std::size_t j = 0; j < n; ++j) s.h_obs(a, j) = model.H(ia, j);
    for (std::size_t b = 0; b < d; ++b) s.r_obs(a, b) = model.R(ia, s.observed_indices[b]);
  }
  return std::optional<ObservedSubset>(std::move(s));
}

CoreResult<KalmanFilterResult> kalman_filter(const KalmanModel& model, const ObservationRows& ys) {
  KalmanFilterResult out;
  if (auto ll = run(model, ys, &out); !ll) return fail(ll.error());
  return out;
}

CoreResult<double> kalman_log_likelihood(const KalmanModel& model, const ObservationRows& ys) {
  return run(model, ys, nullptr);
}

}  // namespace qx::timeseries
