#!/usr/bin/python3
"""Reference numbers for an ARMA(1,1) in state-space form without observation noise.

Writes kalman_arma_reference.json beside this script: a seeded ARMA(1,1)
series of 300 values (phi 0.6, theta 0.35, innovation variance 1.3) and, at
those parameters,
- statsmodels' (Debian python3-statsmodels) exact ARMA log-likelihood,
  SARIMAX(order=(1, 0, 1), trend="n").loglike, with its stationary start;
- statsmodels' Kalman filter and smoother on the state (x_t, eps_t) with
  F = [[phi, theta], [0, 0]], Q = s2 [[1, 1], [1, 1]], H = [1, 0], R = 0 and
  the stationary state covariance as P0 (initialize_known: m0 and P0 are
  the predicted state of step 0), whose log-likelihood is the same number;
- the same filter with R = 1e-9, for comparison.

Run from the repository root:
  /usr/bin/python3 tools/reference/timeseries/kalman_arma_reference.py
The output is committed; the tests read it and never run this script.
"""

import json
import os

import numpy as np
import scipy.linalg
import statsmodels
from statsmodels.tsa.statespace.kalman_smoother import KalmanSmoother
from statsmodels.tsa.statespace.sarimax import SARIMAX

HERE = os.path.dirname(os.path.abspath(__file__))
PHI, THETA, S2 = 0.6, 0.35, 1.3


def state_space(y, r):
    F = np.array([[PHI, THETA], [0.0, 0.0]])
    Q = S2 * np.ones((2, 2))
    P0 = scipy.linalg.solve_discrete_lyapunov(F, Q)
    ks = KalmanSmoother(k_endog=1, k_states=2, k_posdef=2)
    ks.bind(y.reshape(-1, 1).copy())
    ks["design"] = np.array([[1.0, 0.0]])
    ks["obs_cov"] = np.array([[r]])
    ks["transition"] = F
    ks["selection"] = np.eye(2)
    ks["state_cov"] = Q
    ks.initialize_known(np.zeros(2), P0)
    return F, Q, P0, ks.smooth()


def main():
    rng = np.random.default_rng(7101)
    n = 300
    eps = rng.standard_normal(n + 1) * np.sqrt(S2)
    y = np.zeros(n)
    x_prev = 0.0
    # A burn-in of 200 steps puts the first value in the stationary law.
    for _ in range(200):
        e = rng.standard_normal() * np.sqrt(S2)
        x_prev = PHI * x_prev + THETA * eps[0] + e
        eps[0] = e
    for t in range(n):
        y[t] = PHI * x_prev + THETA * eps[t] + eps[t + 1]
        x_prev = y[t]
    arma = SARIMAX(y, order=(1, 0, 1), trend="n").loglike(np.array([PHI, THETA, S2]))
    F, Q, P0, exact = state_space(y, 0.0)
    _, _, _, tiny = state_space(y, 1e-9)
    llf = float(np.sum(exact.llf_obs))
    assert abs(llf - arma) < 1e-8 * abs(arma), (llf, arma)
    doc = {
        "generator": f"tools/reference/timeseries/kalman_arma_reference.py with statsmodels {statsmodels.__version__}",
        "phi": PHI,
        "theta": THETA,
        "sigma2": S2,
        "model": {"f": F.tolist(), "q": Q.tolist(), "h": [[1.0, 0.0]], "r": [[0.0]], "m0": [0.0, 0.0],
                  "p0": P0.tolist()},
        "ys": [[float(v)] for v in y],
        "sarimax_log_likelihood": float(arma),
        "log_likelihood": llf,
        "log_likelihood_r_1e-9": float(np.sum(tiny.llf_obs)),
        "filtered_means": exact.filtered_state.T.tolist(),
        "smoothed_means": exact.smoothed_state.T.tolist(),
        "smoothed_variances_x": exact.smoothed_state_cov[0, 0, :].tolist(),
    }
    with open(os.path.join(HERE, "kalman_arma_reference.json"), "w") as f:
        json.dump(doc, f, separators=(",", ":"))
        f.write("\n")


if __name__ == "__main__":
    main()
