#!/usr/bin/python3
"""Reference numbers for the GARCH(1,1) and stochastic-volatility fits.

Writes volatility_reference.json and garch_returns.csv beside this script:

* a seeded GARCH(1,1) return series of 2,000 values, and the log-likelihood
  and conditional variances at fixed parameters from a plain numpy recursion
  (unconditional start variance omega / (1 - alpha - beta), or the residual
  sample variance when alpha + beta is within 1e-12 of 1; every variance
  floored at min_var);
* a seeded stochastic-volatility return series of 2,000 values, the
  statsmodels (Debian python3-statsmodels) Kalman log-likelihood of its
  log-chi-squared form (AR(1) state plus noise of variance pi^2/2, known
  stationary start) at fixed parameters, and the parameters that maximise it
  by scipy's L-BFGS-B with tight tolerances.

garch_reference.R then fits the CSV series with R's fGarch.

Run from the repository root:
  /usr/bin/python3 tools/reference/timeseries/volatility_reference.py
  Rscript tools/reference/timeseries/garch_reference.R
"""

import json
import math
import os

import numpy as np
from scipy import optimize

HERE = os.path.dirname(os.path.abspath(__file__))
LN_2PI = math.log(2.0 * math.pi)
SHIFT = 1.2703628454614782  # Euler's gamma + ln 2
R_NOISE = math.pi ** 2 / 2.0


def garch_loglik(y, mu, omega, alpha, beta, min_var):
    e = np.asarray(y, dtype=float) - mu
    floor = max(min_var, 0.0)
    fallback = max(min_var, 1e-12)
    clean = lambda v: v if (math.isfinite(v) and v > 0.0) else fallback
    s = 1.0 - (alpha + beta)
    cand = omega / s if s > 1e-12 else float(np.mean((e - e.mean()) ** 2))
    h = [max(clean(cand), floor)]
    for t in range(1, len(e)):
        h.append(max(clean(omega + alpha * e[t - 1] ** 2 + beta * h[-1]), floor))
    h = np.array(h)
    return float(np.sum(-0.5 * (np.log(h) + LN_2PI + e ** 2 / h))), h


def simulate_garch(rng, n, mu, omega, alpha, beta):
    h = omega / (1.0 - alpha - beta)
    out = []
    e_prev = 0.0
    for t in range(n):
        if t > 0:
            h = omega + alpha * e_prev ** 2 + beta * h
        e_prev = math.sqrt(h) * rng.standard_normal()
        out.append(mu + e_prev)
    return np.array(out)


def simulate_sv(rng, n, mu, phi, sigma):
    h = mu + rng.standard_normal() * sigma / math.sqrt(1.0 - phi ** 2)
    out = []
    for t in range(n):
        if t > 0:
            h = mu + phi * (h - mu) + sigma * rng.standard_normal()
        out.append(math.exp(h / 2.0) * rng.standard_normal())
    return np.array(out)


def sv_llf(x, mu, phi, sigma):
    # Imported here, so that the GARCH helpers serve other scripts without statsmodels.
    from statsmodels.tsa.statespace.kalman_filter import KalmanFilter

    kf = KalmanFilter(k_endog=1, k_states=1, k_posdef=1)
    kf.bind((x - mu).reshape(-1, 1).copy())
    kf["design"] = np.eye(1)
    kf["obs_cov"] = np.array([[R_NOISE]])
    kf["transition"] = np.array([[phi]])
    kf["selection"] = np.eye(1)
    kf["state_cov"] = np.array([[sigma ** 2]])
    kf.initialize_known(np.zeros(1), np.array([[sigma ** 2 / max(1.0 - phi ** 2, 1e-12)]]))
    return float(np.sum(kf.filter().llf_obs))


def main():
    rng = np.random.default_rng(777)
    truth = {"mu": 0.05, "omega": 0.02, "alpha": 0.08, "beta": 0.9}
    y = simulate_garch(rng, 2000, **truth)
    with open(os.path.join(HERE, "garch_returns.csv"), "w") as f:
        f.write("r\n")
        for v in y:
            f.write(repr(float(v)) + "\n")
    points = [
        {"params": [0.05, 0.02, 0.08, 0.9], "alpha_beta_max": 0.999, "min_var": 1e-18},
        {"params": [0.0, 0.5, 0.2, 0.5], "alpha_beta_max": 0.999, "min_var": 1e-18},
        # min_var above the unconditional variance: every variance sits on the floor.
        {"params": [0.1, 0.01, 0.05, 0.9], "alpha_beta_max": 0.999, "min_var": 2.5},
        # alpha + beta within 1e-12 of 1: the start variance is the residual variance.
        {"params": [0.05, 0.02, 0.1, 0.8999999999995], "alpha_beta_max": 0.9999999999999,
         "min_var": 1e-18},
    ]
    for p in points:
        ll, h = garch_loglik(y, *p["params"], p["min_var"])
        p["log_likelihood"] = ll
        p["variance_head"] = h[:5].tolist()
        p["variance_last"] = float(h[-1])

    rng = np.random.default_rng(4242)
    sv_truth = {"mu": -1.0, "phi": 0.95, "sigma": 0.25}
    ys = simulate_sv(rng, 2000, **sv_truth)
    x = np.log(ys ** 2 + 1e-12) + SHIFT
    sv_points = []
    for prm in ([-1.0, 0.95, 0.25], [-0.5, 0.5, 0.8], [0.2, -0.3, 1.5]):
        sv_points.append({"params": prm, "log_likelihood": sv_llf(x, *prm)})
    start = [float(np.mean(x)), 0.9, 0.2]
    fit = optimize.minimize(lambda p: -sv_llf(x, *p), start, method="L-BFGS-B",
                            bounds=[(None, None), (-0.999999, 0.999999), (1e-6, None)],
                            options={"ftol": 1e-15, "gtol": 1e-10, "maxiter": 10000})
    fit = optimize.minimize(lambda p: -sv_llf(x, *p), fit.x, method="Nelder-Mead",
                            options={"xatol": 1e-10, "fatol": 1e-12, "maxiter": 20000})

    doc = {
        "generator": "tools/reference/timeseries/volatility_reference.py",
        "numpy": np.__version__,
        "statsmodels": __import__("statsmodels").__version__,
        "garch": {"truth": truth, "returns": y.tolist(), "points": points},
        "sv": {
            "truth": sv_truth,
            "log_eps": 1e-12,
            "returns": ys.tolist(),
            "points": sv_points,
            "fit": {"params": fit.x.tolist(), "log_likelihood": -float(fit.fun)},
        },
    }
    with open(os.path.join(HERE, "volatility_reference.json"), "w") as f:
        json.dump(doc, f, separators=(",", ":"))
        f.write("\n")


if __name__ == "__main__":
    main()
