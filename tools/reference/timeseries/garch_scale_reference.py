#!/usr/bin/python3
"""Reference fits of one GARCH(1,1) series written in several units.

Writes garch_scale_reference.json beside this script: a seeded GARCH(1,1)
series of 800 returns (in "percent": mu 0.05, omega 0.05, alpha 0.1,
beta 0.85), and for each scale s in 1e-6, 0.01, 1, 1e3 and 1e6 the
maximum-likelihood estimate of the series s * y by scipy (Debian
python3-scipy), with the likelihood of volatility_reference.py (start
variance omega / (1 - alpha - beta), every variance floored at 1e-18 and
alpha + beta < 0.999 walled off).

Each scale is maximised on its own data, over (mu / s, ln(omega / s^2),
alpha, beta), so that scipy's search itself is well conditioned in every
unit; the likelihood evaluated is that of s * y. L-BFGS-B from several
starts, then Nelder-Mead from the best. The maxima obey the change of unit:
mu and sqrt(omega) scale with s, alpha and beta do not, and the
log-likelihood is the one at s = 1 minus n ln s; the script checks that.

Run from the repository root:
  /usr/bin/python3 tools/reference/timeseries/garch_scale_reference.py
"""

import json
import math
import os

import numpy as np
import scipy
from scipy import optimize

from volatility_reference import garch_loglik, simulate_garch

HERE = os.path.dirname(os.path.abspath(__file__))
CAP = 0.999
SCALES = [1e-6, 0.01, 1.0, 1e3, 1e6]


def fit_at(y, s):
    ys = s * y

    def nll(q):
        m, lw, alpha, beta = q
        if not (alpha >= 0.0 and beta >= 0.0 and alpha + beta < CAP) or not math.isfinite(lw):
            return 1e30
        return -garch_loglik(ys, s * m, s * s * math.exp(lw), alpha, beta, 1e-18)[0]

    best = None
    for start in ([0.0, math.log(0.1), 0.05, 0.9], [0.05, math.log(0.02), 0.1, 0.85],
                  [0.0, math.log(0.3), 0.15, 0.6]):
        fit = optimize.minimize(nll, start, method="L-BFGS-B",
                                bounds=[(None, None), (-40.0, 40.0), (0.0, 0.999999), (0.0, 0.999999)],
                                options={"ftol": 1e-15, "gtol": 1e-10, "maxiter": 10000})
        if best is None or fit.fun < best.fun:
            best = fit
    best = optimize.minimize(nll, best.x, method="Nelder-Mead",
                             options={"xatol": 1e-11, "fatol": 1e-12, "maxiter": 40000})
    m, lw, alpha, beta = best.x
    return {"scale": s, "params": [s * m, s * s * math.exp(lw), alpha, beta], "log_likelihood": -float(best.fun)}


def main():
    rng = np.random.default_rng(71071)
    truth = {"mu": 0.05, "omega": 0.05, "alpha": 0.1, "beta": 0.85}
    y = simulate_garch(rng, 800, **truth)
    fits = [fit_at(y, s) for s in SCALES]
    unit = next(f for f in fits if f["scale"] == 1.0)
    for f in fits:
        shifted = unit["log_likelihood"] - len(y) * math.log(f["scale"])
        assert abs(f["log_likelihood"] - shifted) < 1e-6, (f, shifted)
        f["unit_log_likelihood_minus_n_ln_s"] = shifted
    doc = {
        "generator": f"tools/reference/timeseries/garch_scale_reference.py with scipy {scipy.__version__}",
        "truth": truth,
        "alpha_beta_max": CAP,
        "min_var": 1e-18,
        "returns": y.tolist(),
        "fits": fits,
    }
    with open(os.path.join(HERE, "garch_scale_reference.json"), "w") as f:
        json.dump(doc, f, separators=(",", ":"))
        f.write("\n")


if __name__ == "__main__":
    main()
