#!/usr/bin/python3
"""Reference fit for GARCH(1,1) under a tight persistence limit.

Writes garch_limit_reference.json beside this script: a seeded GARCH(1,1)
series of 1,500 returns whose persistence alpha + beta is about 0.6, and its
maximum-likelihood estimate from scipy (Debian python3-scipy), L-BFGS-B from
several starts with the likelihood of volatility_reference.py (start variance
omega / (1 - alpha - beta)) and the region alpha + beta < 0.9 walled off. The
estimate lies well inside that region, so `garch11-fit --alpha-beta-max 0.9`
must find it.

Run from the repository root:
  /usr/bin/python3 tools/reference/timeseries/garch_limit_reference.py
"""

import json
import os

import numpy as np
import scipy
from scipy import optimize

from volatility_reference import garch_loglik, simulate_garch

HERE = os.path.dirname(os.path.abspath(__file__))
LIMIT = 0.9


def main():
    rng = np.random.default_rng(9090)
    truth = {"mu": 0.02, "omega": 0.4, "alpha": 0.15, "beta": 0.45}
    y = simulate_garch(rng, 1500, **truth)

    def nll(p):
        mu, omega, alpha, beta = p
        if omega <= 0.0 or alpha < 0.0 or beta < 0.0 or alpha + beta >= LIMIT:
            return 1e30
        return -garch_loglik(y, mu, omega, alpha, beta, 1e-18)[0]

    best = None
    for start in ([0.0, 0.3, 0.1, 0.3], [0.05, 0.6, 0.2, 0.5], [0.0, 0.1, 0.05, 0.7]):
        fit = optimize.minimize(nll, start, method="L-BFGS-B",
                                bounds=[(None, None), (1e-12, None), (0.0, 0.999999), (0.0, 0.999999)],
                                options={"ftol": 1e-15, "gtol": 1e-10, "maxiter": 10000})
        fit = optimize.minimize(nll, fit.x, method="Nelder-Mead",
                                options={"xatol": 1e-10, "fatol": 1e-12, "maxiter": 20000})
        if best is None or fit.fun < best.fun:
            best = fit
    doc = {
        "generator": f"tools/reference/timeseries/garch_limit_reference.py with scipy {scipy.__version__}",
        "truth": truth,
        "alpha_beta_max": LIMIT,
        "returns": y.tolist(),
        "fit": {"params": best.x.tolist(), "log_likelihood": -float(best.fun)},
    }
    with open(os.path.join(HERE, "garch_limit_reference.json"), "w") as f:
        json.dump(doc, f, separators=(",", ":"))
        f.write("\n")


if __name__ == "__main__":
    main()
