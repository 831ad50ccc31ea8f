"""Reference for combinations whose one systematic has a large error on error.

Writes large_eoe_reference.json beside this script: for three measurements
with one correlated systematic of error on error eps (0.1, 1 and 5), the
estimate of mu, the standard error (half the interval where 2 NLL rises by
1) and half the 68% interval of the profile likelihood of the gamma-variance
model (G. Cowan, EPJC 79 (2019) 133) with the variance profiled in closed
form (theta = F z, F F' = C):

    -ln L(mu, z) = 1/2 r' V^-1 r + K ln(1 + 2 eps^2 z' z),
    r = y - mu - m * (F z),   K = (k + 1/(2 eps^2)) / 2.

Every profile point minimises over z with BFGS from several starts; the
ends are found with brentq.

Run from the repository root with Debian's python3 (numpy, scipy):
  /usr/bin/python3 tools/reference/combination_large_eoe/large_eoe_reference.py
"""
import json
import os

import numpy as np
from scipy import optimize
from scipy.stats import norm

VALUES = [1.0, 1.1, 0.9]
STAT = [[0.04, 0.0, 0.0], [0.0, 0.05, 0.0], [0.0, 0.0, 0.06]]
MAGNITUDES = [0.2, 0.3, 0.25]
CORR = [[1.0, 0.3, 0.3], [0.3, 1.0, 0.3], [0.3, 0.3, 1.0]]


def solve(eps):
    y = np.array(VALUES)
    w = np.linalg.inv(np.array(STAT))
    m = np.array(MAGNITUDES)
    f = np.linalg.cholesky(np.array(CORR))
    k = len(y)
    big_k = (k + 1 / (2 * eps * eps)) / 2

    def nll(mu, z):
        r = y - mu - m * (f @ z)
        return 0.5 * r @ w @ r + big_k * np.log1p(2 * eps * eps * z @ z)

    def profile(mu):
        starts = [np.zeros(k), 0.5 * np.ones(k), -0.5 * np.ones(k),
                  np.linalg.lstsq(m[:, None] * f, y - mu, rcond=None)[0]]
        return min(optimize.minimize(lambda z: nll(mu, z), s, method="BFGS", options={"gtol": 1e-12}).fun
                   for s in starts)

    best = optimize.minimize_scalar(profile, bracket=(0.5, 1.5), tol=1e-12)
    mu_hat, f0 = best.x, best.fun

    def half_width(rise):
        lo = optimize.brentq(lambda mu: profile(mu) - f0 - rise, mu_hat - 3, mu_hat, xtol=1e-13)
        hi = optimize.brentq(lambda mu: profile(mu) - f0 - rise, mu_hat, mu_hat + 3, xtol=1e-13)
        return (hi - lo) / 2

    return {"error_on_error": eps, "mu_hat": mu_hat, "standard_error": half_width(0.5),
            "half_width_068": half_width(norm.ppf(0.84) ** 2 / 2)}


out = {"values": VALUES, "stat_covariance": STAT, "magnitudes": MAGNITUDES, "corr": CORR,
       "fits": [solve(eps) for eps in (0.1, 1.0, 5.0)]}
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "large_eoe_reference.json"), "w") as fh:
    json.dump(out, fh, indent=1)
    fh.write("\n")
