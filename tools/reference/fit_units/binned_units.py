#!/usr/bin/python3
"""Reference fit of a small binned workspace whose signal yields are given
in three units, written to tests/cli/golden/fit_units/binned_units.json.

Run by hand from the repository root with Debian's interpreter and packages
(python3-scipy, python3-numpy):

    /usr/bin/python3 tools/reference/fit_units/binned_units.py

The workspace: one channel of three bins, a signal of nominal yields
SIGNAL * k scaled by the free normfactor mu (bounds [0, 10 / k], init 1 / k),
and a background with per-bin statistical uncertainties (staterror), for
k = 1, 1e3 and 1e6: in the unit k the signal strength and its uncertainty
are 1 / k times those at k = 1. `counts_fits`: the same workspace in its own
unit with every count, yield and uncertainty times c = 1e-6, 1e3 and 1e6 (a
different likelihood: the Poisson terms narrow, the constraints do not). The likelihood, written from the model's
definition:

    NLL = sum_b [nu_b - n_b ln nu_b + lgamma(n_b + 1)]
          + sum_b (gamma_b - 1)^2 / (2 delta_b^2) + const,
    nu_b = mu s_b + gamma_b B_b,  delta_b = u_b / B_b,

with the constraint's normalisation ln(delta_b sqrt(2 pi)) added as pyhf
does. Its Hessian is exact here (nu is linear in the parameters):

    H = sum_b (n_b / nu_b^2) grad nu_b grad nu_b^T + diag(0, 1 / delta_b^2).

Fit: scipy's L-BFGS-B in variables divided by the approximate
uncertainties, then Newton steps on the exact Hessian; the uncertainties
are the square roots of the diagonal of its inverse.
"""

import json
import math
import os

import numpy as np
from scipy import optimize, special

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "..", "..", "..", "tests", "cli", "golden", "fit_units", "binned_units.json")

SIGNAL = [12.0, 20.0, 8.0]
BACKGROUND = [100.0, 120.0, 90.0]
STAT_UNC = [8.0, 9.0, 7.0]
OBSERVED = [118.0, 150.0, 95.0]
UNITS = [1.0, 1e3, 1e6]
COUNTS = [1e-6, 1e3, 1e6]


def fit(k, counts=1.0):
    s = np.array(SIGNAL) * k * counts
    bkg = np.array(BACKGROUND) * counts
    n = np.array(OBSERVED) * counts
    delta = np.array(STAT_UNC) / np.array(BACKGROUND)

    def nu(t):
        return t[0] * s + t[1:] * bkg

    def nll(t):
        v = nu(t)
        return float(np.sum(v - n * np.log(v) + special.gammaln(n + 1.0))
                     + np.sum((t[1:] - 1.0) ** 2 / (2.0 * delta ** 2) + np.log(delta * math.sqrt(2.0 * math.pi))))

    def grad(t):
        v = nu(t)
        r = 1.0 - n / v
        return np.concatenate([[np.sum(r * s)], r * bkg + (t[1:] - 1.0) / delta ** 2])

    def hess(t):
        v = nu(t)
        w = n / v ** 2
        grads = np.vstack([s, np.diag(bkg)])  # column b: d nu_b / d theta
        h = (grads * w) @ grads.T
        h[1:, 1:] += np.diag(1.0 / delta ** 2)
        return h

    scale = np.concatenate([[0.3 / k], delta])
    init = np.concatenate([[1.0 / k], np.ones(3)])
    bounds = [(0.0, 10.0 / k)] + [(1e-10, 10.0)] * 3
    res = optimize.minimize(lambda y: nll(y * scale), init / scale, jac=lambda y: grad(y * scale) * scale,
                            method="L-BFGS-B", bounds=[(a / c, b / c) for (a, b), c in zip(bounds, scale)],
                            options={"ftol": 1e-15, "gtol": 1e-12, "maxiter": 1000})
    t = res.x * scale
    for _ in range(10):
        step = np.linalg.solve(hess(t), grad(t))
        if not np.all(np.isfinite(step)):
            break
        t = t - step
    cov = np.linalg.inv(hess(t))
    return {"unit": k, "counts": counts, "nll": nll(t), "bestfit": [float(v) for v in t],
            "uncertainties": [float(v) for v in np.sqrt(np.diag(cov))],
            "gradient_norm_scaled": float(np.linalg.norm(grad(t) * np.sqrt(np.diag(cov))))}


def main():
    doc = {
        "script": "tools/reference/fit_units/binned_units.py",
        "signal": SIGNAL, "background": BACKGROUND, "stat_unc": STAT_UNC, "observed": OBSERVED,
        "parameter_names": ["mu", "staterror_sr[0]", "staterror_sr[1]", "staterror_sr[2]"],
        "fits": [fit(k) for k in UNITS],
        "counts_fits": [fit(1.0, c) for c in COUNTS],
    }
    os.makedirs(os.path.dirname(OUT), exist_ok=True)
    with open(OUT, "w") as out:
        json.dump(doc, out, indent=2)
        out.write("\n")


if __name__ == "__main__":
    main()
