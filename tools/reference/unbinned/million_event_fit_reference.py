#!/usr/bin/python3
"""Reference minimum of a fit of a million events with badly scaled yields,
written to tests/cli/golden/unbinned/million_event_fit_reference.json.

Run by hand from the repository root with Debian's interpreter and packages
(python3-scipy 1.10, python3-numpy):

    /usr/bin/python3 tools/reference/unbinned/million_event_fit_reference.py

The model is that of tests/reference/unbinned-large/ev1e6b.json: on
mass in [5.0, 5.6], a Gaussian peak (m0, sigma) of 1000 mu events, mu in
[0, 1000] started at 1, over an exponential background exp(lam m) with the
free yield n_b started at 7e5 in [0, 1e7]. The events of that folder's
Parquet file (a million, kept outside the repository for its size) are
replaced by an equivalent set drawn here: 200,000 peak events at 5.28 of
width 0.03 and 800,000 background events of slope -2, the composition its
fit finds. The extended NLL, written from scratch here, is

    NLL = nu_s + n_b - sum_i ln(nu_s f_s(m_i) + n_b f_b(m_i)),  nu_s = 1000 mu

with f_s the Gaussian truncated to the range and f_b = exp(lam m)
normalised on it.

Events. A splitmix64 stream seeded with SEED gives, in this order, per
peak event two uniforms u = (next >> 11) 2^-53 and
m = 5.28 + 0.03 sqrt(-2 ln(1 - u1)) cos(2 pi u2) (redrawn outside the
range), then per background event one uniform through the inverse CDF of
the exponential with lam = -2. Only integer arithmetic and the C library's
exp, log, cos and sqrt are used (Python's math module calls them), so the
C++ test draws the same events bit for bit and this file carries none.

Fit. scipy.optimize.minimize (L-BFGS-B) in variables divided by the
parameters' approximate uncertainties, with the analytic gradient, from the
model's start; then Newton steps while they shrink the scaled gradient. The
uncertainties come from central differences of the analytic gradient at
0.01 of each parameter's standard error.
"""

import json
import math
import os
import time

import numpy as np
from scipy import optimize, special

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "..", "..", "..", "tests", "cli", "golden", "unbinned", "million_event_fit_reference.json")
MODEL = os.path.join(HERE, "..", "..", "..", "tests", "reference", "unbinned-large", "ev1e6b.json")

N_SIGNAL, N_BACKGROUND = 200000, 800000
PEAK, WIDTH, SLOPE = 5.28, 0.03, -2.0
SEED = 20270111
SCALE = np.array([0.7, 1.1e-4, 1.1e-4, 7e-3, 1e3])

MASK = (1 << 64) - 1


class SplitMix64:
    def __init__(self, seed):
        self.state = seed & MASK

    def next(self):
        self.state = (self.state + 0x9E3779B97F4A7C15) & MASK
        z = self.state
        z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & MASK
        z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & MASK
        return z ^ (z >> 31)

    def uniform(self):
        return (self.next() >> 11) * (1.0 / 9007199254740992.0)


def draw_events(lo, hi):
    rng = SplitMix64(SEED)
    out = []
    while len(out) < N_SIGNAL:
        u1 = rng.uniform()
        u2 = rng.uniform()
        x = PEAK + WIDTH * (math.sqrt(-2.0 * math.log(1.0 - u1)) * math.cos(2.0 * math.pi * u2))
        if lo <= x <= hi:
            out.append(x)
    a = math.exp(SLOPE * lo)
    b = math.exp(SLOPE * hi)
    for _ in range(N_BACKGROUND):
        u = rng.uniform()
        out.append(math.log(a + u * (b - a)) / SLOPE)
    return np.array(out)


def ndtr(z):
    return 0.5 * special.erfc(-z / math.sqrt(2.0))


class Model:
    def __init__(self, x, lo, hi, base):
        self.x, self.lo, self.hi, self.base = x, lo, hi, base

    def parts(self, theta):
        mu, m0, sigma, lam, n_b = theta
        x, lo, hi = self.x, self.lo, self.hi
        z = (x - m0) / sigma
        zl, zh = (lo - m0) / sigma, (hi - m0) / sigma
        norm = ndtr(zh) - ndtr(zl)
        phi = lambda t: math.exp(-0.5 * t * t) / math.sqrt(2.0 * math.pi)
        f_s = np.exp(-0.5 * z * z) / (math.sqrt(2.0 * math.pi) * sigma * norm)
        dls_dm0 = z / sigma - ((-phi(zh) + phi(zl)) / sigma) / norm
        dls_ds = (z * z - 1.0) / sigma - ((-phi(zh) * zh + phi(zl) * zl) / sigma) / norm
        span = hi - lo
        q = math.expm1(lam * span)
        f_b = lam * np.exp(lam * (x - lo)) / q
        dlb_dl = 1.0 / lam + (x - lo) - span * (q + 1.0) / q
        return f_s, f_b, dls_dm0, dls_ds, dlb_dl

    def nll(self, theta):
        mu, _, _, _, n_b = theta
        f_s, f_b, *_ = self.parts(theta)
        nu_s = self.base * mu
        return nu_s + n_b - float(np.sum(np.log(nu_s * f_s + n_b * f_b)))

    def grad(self, theta):
        mu, _, _, _, n_b = theta
        f_s, f_b, dls_dm0, dls_ds, dlb_dl = self.parts(theta)
        nu_s = self.base * mu
        d = nu_s * f_s + n_b * f_b
        ws = nu_s * f_s / d
        wb = n_b * f_b / d
        return np.array([
            self.base - self.base * float(np.sum(f_s / d)),
            -float(np.sum(ws * dls_dm0)),
            -float(np.sum(ws * dls_ds)),
            -float(np.sum(wb * dlb_dl)),
            1.0 - float(np.sum(f_b / d)),
        ])

    def hessian(self, theta, steps):
        n = len(theta)
        hm = np.zeros((n, n))
        for i in range(n):
            tp = np.array(theta, dtype=float)
            tm = np.array(theta, dtype=float)
            tp[i] += steps[i]
            tm[i] -= steps[i]
            hm[i] = (self.grad(tp) - self.grad(tm)) / (tp[i] - tm[i])
        return 0.5 * (hm + hm.T)


def main():
    with open(MODEL) as f:
        spec = json.load(f)
    params = spec["model"]["parameters"]
    names = [p["name"] for p in params]
    init = np.array([p["init"] for p in params])
    bounds = [tuple(p["bounds"]) for p in params]
    lo, hi = spec["channels"][0]["observables"][0]["bounds"]
    base = spec["channels"][0]["processes"][0]["yield"]["base_yield"]
    x = draw_events(lo, hi)
    model = Model(x, lo, hi, base)
    started = time.time()
    f = lambda y: model.nll(y * SCALE)
    g = lambda y: model.grad(y * SCALE) * SCALE
    bnds = [(a / s, b / s) for (a, b), s in zip(bounds, SCALE)]
    res = optimize.minimize(f, init / SCALE, jac=g, method="L-BFGS-B", bounds=bnds,
                            options={"ftol": 1e-15, "gtol": 1e-8, "maxiter": 5000, "maxcor": 20})
    t = res.x * SCALE
    sigma = np.array(SCALE)
    for _ in range(2):
        sigma = np.sqrt(np.diag(np.linalg.inv(model.hessian(t, 0.01 * sigma))))
    for _ in range(6):
        gs = model.grad(t)
        trial = t - np.linalg.solve(model.hessian(t, 0.01 * sigma), gs)
        if model.nll(trial) > model.nll(t) or np.linalg.norm(model.grad(trial) * sigma) >= np.linalg.norm(gs * sigma):
            break
        t = trial
    unc = np.sqrt(np.diag(np.linalg.inv(model.hessian(t, 0.01 * sigma))))
    doc = {
        "script": "tools/reference/unbinned/million_event_fit_reference.py",
        "model": "tests/reference/unbinned-large/ev1e6b.json",
        "generator": {"seed": SEED, "n_signal": N_SIGNAL, "n_background": N_BACKGROUND, "peak": PEAK, "width": WIDTH,
                      "slope": SLOPE},
        "parameter_names": names,
        "n_events": int(len(x)),
        "scipy_iterations": int(res.nit),
        "scipy_seconds": round(time.time() - started, 1),
        "nll": model.nll(t),
        "bestfit": [float(v) for v in t],
        "scaled_gradient_norm": float(np.linalg.norm(model.grad(t) * unc)),
        "uncertainties": [float(v) for v in unc],
    }
    with open(OUT, "w") as out:
        json.dump(doc, out, indent=2)
        out.write("\n")


if __name__ == "__main__":
    main()
