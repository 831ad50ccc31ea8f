#!/usr/bin/python3
"""Reference numbers for the Kalman filter, smoother, forecasts and EM.

Runs statsmodels' state-space Kalman filter and smoother (Debian's
python3-statsmodels) on seeded simulated series for six models and writes
kalman_reference.json beside this script. The convention is the library's:
initialize_known(m0, P0) makes m0 and P0 the predicted state of step 0, and
NaN marks a missing observation component. Forecasts are the predictions of
the same filter run over K further all-missing steps. EM is an independent
numpy implementation of the Shumway-Stoffer updates of Q and R (missing
entries averaged over the steps where both components are observed), whose
E-step moments come from statsmodels' smoother.

Run from the repository root:  /usr/bin/python3 tools/reference/timeseries/kalman_reference.py
The output is committed; the tests read it and never run this script.
"""

import json
import os

import numpy as np
from scipy import stats
from statsmodels.tsa.statespace.kalman_smoother import KalmanSmoother

HERE = os.path.dirname(os.path.abspath(__file__))


def simulate(F, Q, H, R, m0, P0, T, rng):
    n = F.shape[0]
    x = rng.multivariate_normal(m0, P0)
    ys = []
    for t in range(T):
        if t > 0:
            x = F @ x + rng.multivariate_normal(np.zeros(n), Q, method="eigh")
        ys.append(H @ x + rng.multivariate_normal(np.zeros(H.shape[0]), R))
    return np.array(ys)


def run_statsmodels(F, Q, H, R, m0, P0, ys):
    n_obs, n = H.shape
    ks = KalmanSmoother(k_endog=n_obs, k_states=n, k_posdef=n)
    ks.bind(np.asarray(ys, dtype=float).copy())
    ks["design"] = H
    ks["obs_cov"] = R
    ks["transition"] = F
    ks["selection"] = np.eye(n)
    ks["state_cov"] = Q
    ks.initialize_known(np.asarray(m0, dtype=float), np.asarray(P0, dtype=float))
    return ks.smooth()


def moments(res, T):
    """Per-step moments as lists: vectors T x n, matrices T x n x n."""
    vec = lambda a: a[:, :T].T.tolist()
    mat = lambda a: np.transpose(a[:, :, :T], (2, 0, 1)).tolist()
    return {
        "log_likelihood": float(np.sum(res.llf_obs)),
        "predicted_means": vec(res.predicted_state),
        "predicted_covs": mat(res.predicted_state_cov),
        "filtered_means": vec(res.filtered_state),
        "filtered_covs": mat(res.filtered_state_cov),
        "smoothed_means": vec(res.smoothed_state),
        "smoothed_covs": mat(res.smoothed_state_cov),
    }


def forecast(F, Q, H, R, m0, P0, ys, K, alpha):
    T = len(ys)
    extended = np.vstack([ys, np.full((K, H.shape[0]), np.nan)])
    res = run_statsmodels(F, Q, H, R, m0, P0, extended)
    z = stats.norm.ppf(1.0 - alpha / 2.0)
    obs_means = res.forecasts[:, T:T + K].T
    obs_covs = np.transpose(res.forecasts_error_cov[:, :, T:T + K], (2, 0, 1))
    sd = np.sqrt(np.array([np.diag(c) for c in obs_covs]))
    return {
        "steps": K,
        "alpha": alpha,
        "z": float(z),
        "state_means": res.predicted_state[:, T:T + K].T.tolist(),
        "state_covs": np.transpose(res.predicted_state_cov[:, :, T:T + K], (2, 0, 1)).tolist(),
        "obs_means": obs_means.tolist(),
        "obs_covs": obs_covs.tolist(),
        "obs_lower": (obs_means - z * sd).tolist(),
        "obs_upper": (obs_means + z * sd).tolist(),
    }


def ensure_spd(M, min_diag):
    S = (M + M.T) / 2.0
    for j in range(S.shape[0]):
        S[j, j] = max(S[j, j], min_diag)
    try:
        np.linalg.cholesky(S)
        return S
    except np.linalg.LinAlgError:
        pass
    base = max(min_diag, 1e-12)
    jitter = base
    for _ in range(20):
        C = S + jitter * np.eye(S.shape[0])
        try:
            np.linalg.cholesky(C)
            return C
        except np.linalg.LinAlgError:
            jitter *= 10.0
    raise RuntimeError("ensure_spd failed")


def em(F, Q, H, R, m0, P0, ys, iterations, min_diag=1e-12):
    """Shumway-Stoffer EM of Q and R for a fixed number of M-steps."""
    T = len(ys)
    n = F.shape[0]
    trace = []
    for k in range(iterations + 1):
        res = run_statsmodels(F, Q, H, R, m0, P0, ys)
        trace.append(float(np.sum(res.llf_obs)))
        if k == iterations:
            break
        ms = res.smoothed_state[:, :T].T
        Ps = np.transpose(res.smoothed_state_cov[:, :, :T], (2, 0, 1))
        Pf = np.transpose(res.filtered_state_cov[:, :, :T], (2, 0, 1))
        Pp = np.transpose(res.predicted_state_cov[:, :, :T], (2, 0, 1))
        # Lag-one smoother gains J(t) = P(t|t) F' P(t+1|t)^-1.
        J = [np.linalg.solve(Pp[t + 1].T, (Pf[t] @ F.T).T).T for t in range(T - 1)]
        acc = np.zeros((n, n))
        for t in range(T - 1):
            S00 = Ps[t] + np.outer(ms[t], ms[t])
            S11 = Ps[t + 1] + np.outer(ms[t + 1], ms[t + 1])
            S10 = Ps[t + 1] @ J[t].T + np.outer(ms[t + 1], ms[t])
            acc += S11 - F @ S10.T - S10 @ F.T + F @ S00 @ F.T
        Q = ensure_spd(acc / (T - 1), min_diag)
        n_obs = H.shape[0]
        total = np.zeros((n_obs, n_obs))
        count = np.zeros((n_obs, n_obs))
        for t in range(T):
            obs = np.where(~np.isnan(ys[t]))[0]
            if len(obs) == 0:
                continue
            h = H[obs, :]
            e = ys[t][obs] - h @ ms[t]
            M = np.outer(e, e) + h @ Ps[t] @ h.T
            for a, ia in enumerate(obs):
                for b, ib in enumerate(obs):
                    total[ia, ib] += M[a, b]
                    count[ia, ib] += 1
        R_new = R.copy()
        mask = count > 0
        R_new[mask] = total[mask] / count[mask]
        R = ensure_spd(R_new, min_diag)
    return {"iterations": iterations, "loglik_trace": trace, "q": Q.tolist(), "r": R.tolist()}


def case(name, form, F, Q, H, R, m0, P0, ys, with_em):
    res = run_statsmodels(F, Q, H, R, m0, P0, ys)
    out = {
        "name": name,
        "form": form,
        "model": {"f": F.tolist(), "q": Q.tolist(), "h": H.tolist(), "r": R.tolist(),
                  "m0": list(map(float, m0)), "p0": P0.tolist()},
        "ys": [[None if np.isnan(v) else float(v) for v in row] for row in ys],
        **moments(res, len(ys)),
        "forecast": forecast(F, Q, H, R, m0, P0, ys, 6, 0.05),
    }
    if with_em:
        out["em"] = em(F, Q, H, R, m0, P0, ys, 25)
    return out


def main():
    rng = np.random.default_rng(20240611)
    T = 200
    cases = []

    # Local level q = 0.3, r = 1.2.
    F, Q, H, R = np.eye(1), np.array([[0.3]]), np.eye(1), np.array([[1.2]])
    m0, P0 = np.array([0.0]), np.array([[1.0]])
    ys = simulate(F, Q, H, R, m0, P0, T, rng)
    ys[[5, 6, 50, 120]] = np.nan
    cases.append(case("local_level", {"local_level": {"q": 0.3, "r": 1.2}}, F, Q, H, R, m0, P0, ys, True))

    # Local linear trend.
    F = np.array([[1.0, 1.0], [0.0, 1.0]])
    Q = np.diag([0.2, 0.01])
    H = np.array([[1.0, 0.0]])
    R = np.array([[0.8]])
    m0, P0 = np.array([1.0, 0.1]), np.diag([2.0, 0.5])
    ys = simulate(F, Q, H, R, m0, P0, T, rng)
    ys[[10, 77]] = np.nan
    cases.append(case("local_linear_trend",
                      {"local_linear_trend": {"q_level": 0.2, "q_slope": 0.01, "r": 0.8, "level0": 1.0,
                                              "slope0": 0.1, "p0_level": 2.0, "p0_slope": 0.5}},
                      F, Q, H, R, m0, P0, ys, True))

    # Local level with a dummy seasonal of period 4.
    s = 4
    F = np.zeros((s, s))
    F[0, 0] = 1.0
    F[1, 1:] = -1.0
    for i in range(1, s - 1):
        F[i + 1, i] = 1.0
    Q = np.diag([0.1] + [0.05] * (s - 1))
    H = np.array([[1.0, 1.0, 0.0, 0.0]])
    R = np.array([[0.5]])
    m0 = np.array([2.0, 0.0, 0.0, 0.0])
    P0 = np.diag([1.0] + [3.0] * (s - 1))
    ys = simulate(F, Q, H, R, m0, P0, T, rng)
    ys[[33, 34, 35]] = np.nan
    cases.append(case("local_level_seasonal",
                      {"local_level_seasonal": {"period": 4, "q_level": 0.1, "q_season": 0.05, "r": 0.5,
                                                "level0": 2.0, "p0_level": 1.0, "p0_season": 3.0}},
                      F, Q, H, R, m0, P0, ys, True))

    # AR(1).
    F, Q, H, R = np.array([[0.8]]), np.array([[0.5]]), np.eye(1), np.array([[0.3]])
    m0, P0 = np.array([0.0]), np.array([[0.5 / (1 - 0.64)]])
    ys = simulate(F, Q, H, R, m0, P0, T, rng)
    ys[[0, 199]] = np.nan
    cases.append(case("ar1", {"ar1": {"phi": 0.8, "q": 0.5, "r": 0.3, "p0": 0.5 / (1 - 0.64)}},
                      F, Q, H, R, m0, P0, ys, True))

    # ARMA(1,1) observed with noise: state (x, eps).
    phi, theta, sigma2, r = 0.6, 0.3, 1.0, 0.2
    F = np.array([[phi, theta], [0.0, 0.0]])
    Q = sigma2 * np.ones((2, 2))
    H = np.array([[1.0, 0.0]])
    R = np.array([[r]])
    m0, P0 = np.zeros(2), np.eye(2)
    ys = simulate(F, Q, H, R, m0, P0, T, rng)
    cases.append(case("arma11", {"arma11": {"phi": phi, "theta": theta, "sigma2": sigma2, "r": r}},
                      F, Q, H, R, m0, P0, ys, False))

    # Two observed series of a two-state model, with partly and wholly missing rows.
    F = np.array([[0.9, 0.1], [-0.2, 0.7]])
    Q = np.array([[0.4, 0.1], [0.1, 0.3]])
    H = np.array([[1.0, 0.0], [0.5, 1.0]])
    R = np.array([[0.6, 0.2], [0.2, 0.9]])
    m0, P0 = np.array([0.5, -0.5]), np.array([[1.0, 0.3], [0.3, 2.0]])
    ys = simulate(F, Q, H, R, m0, P0, T, rng)
    ys[3, 0] = np.nan
    ys[4, 1] = np.nan
    ys[20] = np.nan
    ys[90:100, 1] = np.nan
    ys[150, 0] = np.nan
    model = {"f": F.tolist(), "q": Q.tolist(), "h": H.tolist(), "r": R.tolist(), "m0": m0.tolist(),
             "p0": P0.tolist()}
    cases.append(case("explicit_two_obs", {"model": model}, F, Q, H, R, m0, P0, ys, True))

    # One observation of a local level model (q = r = p0 = 1, m0 = 0).
    res = run_statsmodels(np.eye(1), np.eye(1), np.eye(1), np.eye(1), np.zeros(1), np.eye(1), np.array([[1.0]]))
    anchor = float(np.sum(res.llf_obs))

    doc = {
        "generator": "tools/reference/timeseries/kalman_reference.py",
        "statsmodels": __import__("statsmodels").__version__,
        "numpy": np.__version__,
        "single_step_local_level_llf": anchor,
        "cases": cases,
    }
    with open(os.path.join(HERE, "kalman_reference.json"), "w") as f:
        json.dump(doc, f, separators=(",", ":"))
        f.write("\n")


if __name__ == "__main__":
    main()
