#!/usr/bin/python3
"""Reference minimum of an extended unbinned fit with large free yields,
written to tests/cli/golden/unbinned/large_yield_fit_reference.json.

Run by hand from the repository root with Debian's interpreter and packages
(python3-scipy, python3-numpy):

    /usr/bin/python3 tools/reference/unbinned/large_yield_fit_reference.py

The model: on x in [100, 160], a Gaussian peak (m0, sigma) of 100 mu events,
mu in [0, 1000], over an exponential background exp(lam x) with the free
yield n_b near 1e5. The extended NLL, written from scratch here, is

    NLL = nu_s + n_b - sum_i ln(nu_s f_s(x_i) + n_b f_b(x_i)),  nu_s = 100 mu

with f_s the Gaussian truncated to the range and f_b = exp(lam x)
normalised on it.

Events. A splitmix64 stream seeded with SEED gives, in this order, per
signal event two uniforms u = (next >> 11) 2^-53 and
x = 125 + 2.5 sqrt(-2 ln(1 - u1)) cos(2 pi u2) (redrawn outside the range),
then per background event one uniform through the inverse CDF of the
exponential with lam = -0.03. Only integer arithmetic and the C library's
exp, log, cos and sqrt are used (Python's math module calls them), so the
C++ test draws the same events bit for bit and this file carries none.

Fit. scipy.optimize.minimize (L-BFGS-B) in variables divided by the
parameters' approximate uncertainties, with the analytic gradient, from
INIT; then Newton steps on the exact Hessian (central differences of the
analytic gradient) while they shrink the gradient.
"""

import json
import math
import os

import numpy as np
from scipy import optimize, special

from peak_fit_common import SplitMix64

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "..", "..", "..", "tests", "cli", "golden", "unbinned", "large_yield_fit_reference.json")

LO, HI = 100.0, 160.0
NAMES = ["mu", "m0", "sigma", "lam", "n_b"]
N_SIGNAL, N_BACKGROUND = 5000, 95000
BASE_SIGNAL = 100.0
INIT = [1.0, 124.0, 3.0, -0.03, 0.9 * N_BACKGROUND]
BOUNDS = [(0.0, 1000.0), (115.0, 135.0), (0.5, 10.0), (-0.2, 0.05), (0.0, 1e7)]
SCALE = np.array([1.0, 0.05, 0.05, 5e-4, 300.0])
SEED = 20261219


def draw_events():
    rng = SplitMix64(SEED)
    out = []
    while len(out) < N_SIGNAL:
        u1 = rng.uniform()
        u2 = rng.uniform()
        x = 125.0 + 2.5 * (math.sqrt(-2.0 * math.log(1.0 - u1)) * math.cos(2.0 * math.pi * u2))
        if LO <= x <= HI:
            out.append(x)
    lam = -0.03
    a = math.exp(lam * LO)
    b = math.exp(lam * HI)
    for _ in range(N_BACKGROUND):
        u = rng.uniform()
        out.append(math.log(a + u * (b - a)) / lam)
    return np.array(out)


def ndtr(z):
    return 0.5 * special.erfc(-z / math.sqrt(2.0))


def parts(theta, x):
    mu, m0, sigma, lam, n_b = theta
    z = (x - m0) / sigma
    zl, zh = (LO - m0) / sigma, (HI - m0) / sigma
    norm = ndtr(zh) - ndtr(zl)
    phi = lambda t: math.exp(-0.5 * t * t) / math.sqrt(2.0 * math.pi)
    f_s = np.exp(-0.5 * z * z) / (math.sqrt(2.0 * math.pi) * sigma * norm)
    dnorm_dm0 = (-phi(zh) + phi(zl)) / sigma
    dnorm_ds = (-phi(zh) * zh + phi(zl) * zl) / sigma
    dls_dm0 = z / sigma - dnorm_dm0 / norm
    dls_ds = (z * z - 1.0) / sigma - dnorm_ds / norm
    eh, el = math.exp(lam * HI), math.exp(lam * LO)
    f_b = lam * np.exp(lam * x) / (eh - el)
    dlb_dl = 1.0 / lam + x - (HI * eh - LO * el) / (eh - el)
    return f_s, f_b, dls_dm0, dls_ds, dlb_dl


def nll(theta, x):
    mu, m0, sigma, lam, n_b = theta
    f_s, f_b, *_ = parts(theta, x)
    nu_s = BASE_SIGNAL * mu
    return nu_s + n_b - float(np.sum(np.log(nu_s * f_s + n_b * f_b)))


def grad(theta, x):
    mu, m0, sigma, lam, n_b = theta
    f_s, f_b, dls_dm0, dls_ds, dlb_dl = parts(theta, x)
    nu_s = BASE_SIGNAL * mu
    d = nu_s * f_s + n_b * f_b
    ws = nu_s * f_s / d
    wb = n_b * f_b / d
    return np.array([
        BASE_SIGNAL - BASE_SIGNAL * float(np.sum(f_s / d)),
        -float(np.sum(ws * dls_dm0)),
        -float(np.sum(ws * dls_ds)),
        -float(np.sum(wb * dlb_dl)),
        1.0 - float(np.sum(f_b / d)),
    ])


def hessian(theta, x):
    n = len(theta)
    hm = np.zeros((n, n))
    for i in range(n):
        step = 1e-5 * SCALE[i]
        tp = np.array(theta, dtype=float)
        tm = np.array(theta, dtype=float)
        tp[i] += step
        tm[i] -= step
        hm[i] = (grad(tp, x) - grad(tm, x)) / (2.0 * step)
    return 0.5 * (hm + hm.T)


def main():
    x = draw_events()
    f = lambda y: nll(y * SCALE, x)
    g = lambda y: grad(y * SCALE, x) * SCALE
    bnds = [(lo / s, hi / s) for (lo, hi), s in zip(BOUNDS, SCALE)]
    res = optimize.minimize(f, np.array(INIT) / SCALE, jac=g, method="L-BFGS-B", bounds=bnds,
                            options={"ftol": 1e-15, "gtol": 1e-10, "maxiter": 20000, "maxcor": 30})
    t = res.x * SCALE
    for _ in range(8):
        gs = grad(t, x)
        trial = t - np.linalg.solve(hessian(t, x), gs)
        if np.linalg.norm(grad(trial, x)) >= np.linalg.norm(gs):
            break
        t = trial
    doc = {
        "script": "tools/reference/unbinned/large_yield_fit_reference.py",
        "generator": {"seed": SEED, "n_signal": N_SIGNAL, "n_background": N_BACKGROUND, "base_signal": BASE_SIGNAL},
        "observable": {"name": "x", "bounds": [LO, HI]},
        "parameter_names": NAMES,
        "init": INIT,
        "bounds": [list(b) for b in BOUNDS],
        "n_events": int(len(x)),
        "nll": nll(t, x),
        "bestfit": [float(v) for v in t],
        "gradient_norm": float(np.linalg.norm(grad(t, x))),
        "uncertainties": [float(v) for v in np.sqrt(np.diag(np.linalg.inv(hessian(t, x))))],
    }
    with open(OUT, "w") as out:
        json.dump(doc, out, indent=2)
        out.write("\n")


if __name__ == "__main__":
    main()
