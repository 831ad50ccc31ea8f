#!/usr/bin/python3
"""Reference fit for GARCH(1,1) whose constrained maximum lies on the limit.

Writes garch_boundary_reference.json beside this script: a seeded GARCH(1,1)
series of 2,000 returns simulated with alpha 0.1 and beta 0.88, so that the
free estimate has alpha + beta near 0.98, and its maximum-likelihood
estimates from scipy (Debian python3-scipy) with the likelihood of
volatility_reference.py (start variance omega / (1 - alpha - beta)):
- free: alpha + beta < 0.999 walled off, L-BFGS-B then Nelder-Mead from
  several starts;
- limited: the constrained maximum under alpha + beta <= 0.9, by SLSQP with
  the linear inequality constraint, from several starts, polished by a
  bounded search along the boundary alpha + beta = 0.9 (beta = 0.9 - alpha).
The limited maximum lies on the boundary, so `garch11-fit --alpha-beta-max
0.9` must reach it.

Run from the repository root:
  /usr/bin/python3 tools/reference/timeseries/garch_boundary_reference.py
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
    rng = np.random.default_rng(20261218)
    truth = {"mu": 0.05, "omega": 0.02, "alpha": 0.1, "beta": 0.88}
    y = simulate_garch(rng, 2000, **truth)

    def nll_wall(p, cap):
        mu, omega, alpha, beta = p
        if omega <= 0.0 or alpha < 0.0 or beta < 0.0 or alpha + beta >= cap:
            return 1e30
        return -garch_loglik(y, mu, omega, alpha, beta, 1e-18)[0]

    free = None
    for start in ([0.0, 0.05, 0.05, 0.9], [0.05, 0.02, 0.1, 0.85], [0.0, 0.1, 0.15, 0.7]):
        fit = optimize.minimize(nll_wall, start, args=(0.999,), method="L-BFGS-B",
                                bounds=[(None, None), (1e-12, None), (0.0, 0.999999), (0.0, 0.999999)],
                                options={"ftol": 1e-15, "gtol": 1e-10, "maxiter": 10000})
        fit = optimize.minimize(nll_wall, fit.x, args=(0.999,), method="Nelder-Mead",
                                options={"xatol": 1e-10, "fatol": 1e-12, "maxiter": 20000})
        if free is None or fit.fun < free.fun:
            free = fit

    def nll_closed(p):
        mu, omega, alpha, beta = p
        if omega <= 0.0 or alpha < 0.0 or beta < 0.0:
            return 1e30
        return -garch_loglik(y, mu, omega, alpha, beta, 1e-18)[0]

    limited = None
    cons = [{"type": "ineq", "fun": lambda p: LIMIT - p[2] - p[3], "jac": lambda p: np.array([0.0, 0.0, -1.0, -1.0])}]
    for start in ([0.0, 0.1, 0.05, 0.8], [0.05, 0.2, 0.1, 0.75], [0.0, 0.3, 0.2, 0.6]):
        fit = optimize.minimize(nll_closed, start, method="SLSQP", constraints=cons,
                                bounds=[(None, None), (1e-8, None), (0.0, 0.999999), (0.0, 0.999999)],
                                options={"ftol": 1e-14, "maxiter": 2000})
        if limited is None or fit.fun < limited.fun:
            limited = fit

    def nll_face(q):
        mu, omega, alpha = q
        return nll_closed([mu, omega, alpha, LIMIT - alpha])

    mu, omega, alpha, _ = limited.x
    face = optimize.minimize(nll_face, [mu, omega, alpha], method="Nelder-Mead",
                             options={"xatol": 1e-11, "fatol": 1e-12, "maxiter": 40000})
    if face.fun < limited.fun:
        params = [face.x[0], face.x[1], face.x[2], LIMIT - face.x[2]]
        value = face.fun
    else:
        params = limited.x.tolist()
        value = limited.fun
    doc = {
        "generator": f"tools/reference/timeseries/garch_boundary_reference.py with scipy {scipy.__version__}",
        "truth": truth,
        "alpha_beta_max": LIMIT,
        "returns": y.tolist(),
        "free": {"params": free.x.tolist(), "log_likelihood": -float(free.fun)},
        "limited": {"params": [float(v) for v in params], "log_likelihood": -float(value),
                    "slsqp_log_likelihood": -float(limited.fun)},
    }
    with open(os.path.join(HERE, "garch_boundary_reference.json"), "w") as f:
        json.dump(doc, f, separators=(",", ":"))
        f.write("\n")


if __name__ == "__main__":
    main()
