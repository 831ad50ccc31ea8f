#!/usr/bin/python3
"""The peer of `tarvelin unbinned-fit` in the Gauss+Exp benchmark
(unbinned_cli_bench.cpp): the same extended NLL of a Gaussian peak (yield
200 mu) over an exponential background (yield n_b) on x in [100, 160], with
its analytic gradient in numpy, minimised by scipy's L-BFGS-B from the same
start within the same bounds (projected gradient 1e-6; the relative-decrease
stop is set to 1e-15, since at |NLL| ~ 1e5 scipy's default ends the search
far from the minimum), then a finite-difference Hessian of the
gradient for the uncertainties, as the program does.

    /usr/bin/python3 bench/unbinned/peer_fit.py SPEC.json EVENTS.f64 [RESULT.json]

The starting point, the bounds and the peak's base yield are read from the
program's specification SPEC.json; EVENTS.f64 holds the events as raw
little-endian doubles. Run by the
benchmark as a whole process; not part of the build or of CI.
"""

import json
import math
import sys

import numpy as np
from scipy import optimize, special

LO, HI = 100.0, 160.0
SQRT2PI = math.sqrt(2.0 * math.pi)


def nll_grad(theta, x, base):
    mu, m0, sigma, lam, n_b = theta
    nu_s = base * mu
    z = (x - m0) / sigma
    a, b = (LO - m0) / sigma, (HI - m0) / sigma
    phi_a, phi_b = math.exp(-0.5 * a * a) / SQRT2PI, math.exp(-0.5 * b * b) / SQRT2PI
    norm = special.ndtr(b) - special.ndtr(a)
    f_s = np.exp(-0.5 * z * z) / (SQRT2PI * sigma * norm)
    e_hi, e_lo = math.exp(lam * HI), math.exp(lam * LO)
    f_b = lam * np.exp(lam * x) / (e_hi - e_lo)
    d = nu_s * f_s + n_b * f_b
    value = nu_s + n_b - np.sum(np.log(d))
    w_s = nu_s * f_s / d
    g_mu = base - base * np.sum(f_s / d)
    g_nb = 1.0 - np.sum(f_b / d)
    dln_norm_m0 = (phi_a - phi_b) / (sigma * norm)
    dln_norm_sigma = (a * phi_a - b * phi_b) / (sigma * norm)
    g_m0 = -np.sum(w_s * (z / sigma - dln_norm_m0))
    g_sigma = -np.sum(w_s * ((z * z - 1.0) / sigma - dln_norm_sigma))
    dlog_fb = 1.0 / lam + x - (HI * e_hi - LO * e_lo) / (e_hi - e_lo)
    g_lam = -np.sum((1.0 - w_s) * dlog_fb)
    return value, np.array([g_mu, g_m0, g_sigma, g_lam, g_nb])


def main():
    with open(sys.argv[1]) as f:
        spec = json.load(f)
    params = spec["model"]["parameters"]
    init = [p["init"] for p in params]
    bounds = [tuple(p["bounds"]) for p in params]
    base = spec["channels"][0]["processes"][0]["yield"]["base_yield"]
    x = np.fromfile(sys.argv[2], dtype="<f8")
    res = optimize.minimize(nll_grad, init, args=(x, base), jac=True, method="L-BFGS-B", bounds=bounds,
                            options={"maxiter": 1000, "ftol": 1e-15, "gtol": 1e-6})
    n = len(res.x)
    h = np.zeros((n, n))
    g0 = nll_grad(res.x, x, base)[1]
    for i in range(n):
        step = max(abs(res.x[i]), 1.0) * 1e-4
        t = res.x.copy()
        t[i] += step
        h[i] = (nll_grad(t, x, base)[1] - g0) / step
    h = 0.5 * (h + h.T)
    sigma = np.sqrt(np.diag(np.linalg.inv(h)))
    out = {"bestfit": res.x.tolist(), "nll": float(res.fun), "uncertainties": sigma.tolist(),
           "converged": bool(res.success), "n_fev": int(res.nfev)}
    if len(sys.argv) > 3:
        with open(sys.argv[3], "w") as f:
            json.dump(out, f)


if __name__ == "__main__":
    main()
