#!/usr/bin/python3
"""Reference fit of a precisely measured mass at three units of the
observable, written to tests/cli/golden/unbinned/precise_mass_fit_reference.json.

Run by hand from the repository root with Debian's interpreter and packages
(python3-scipy 1.10, python3-numpy):

    /usr/bin/python3 tools/reference/unbinned/precise_mass_fit_reference.py

The model: on m in [5.0, 5.6] s, a narrow Gaussian peak (m0, sigma) of
20000 mu events, mu in [0, 10], over an exponential background exp(lam m)
with the free yield n_b, for the units s = 1, 1e3 and 1e6 of the observable.
With 20,000 events in a peak of width 0.002 s, m0 is measured to 1.4e-5 s,
fifty times finer than a step of max(|m0|, 1) 1e-4. The extended NLL,
written from scratch here, is

    NLL = nu_s + n_b - sum_i ln(nu_s f_s(m_i) + n_b f_b(m_i)),  nu_s = 20000 mu

with f_s the Gaussian truncated to the range and f_b = exp(lam m)
normalised on it; in the unit s every event, m0, sigma and the range are
multiplied by s and lam is divided by it, so the minimum moves with them and
the NLL by n ln s.

Events. A splitmix64 stream seeded with SEED gives, in this order, per
signal event two uniforms u = (next >> 11) 2^-53 and
m = 5.28 + 0.002 sqrt(-2 ln(1 - u1)) cos(2 pi u2) (redrawn outside the
range), then per background event one uniform through the inverse CDF of
the exponential with lam = -1.5; each event is then multiplied by s. Only
integer arithmetic and the C library's exp, log, cos and sqrt are used
(Python's math module calls them), so the C++ test draws the same events bit
for bit and this file carries none.

Fit. scipy.optimize.minimize (L-BFGS-B) in variables divided by the
parameters' approximate uncertainties, with the analytic gradient, then
Newton steps on the Hessian while they shrink the gradient. The Hessian is
the central difference of the analytic gradient at 0.01 of each parameter's
standard error (taken from a first Hessian, twice); the uncertainties are the
square roots of its inverse's diagonal. For comparison the file also keeps the
uncertainties from central differences at the step max(|x|, 1) 1e-4 in the
parameter's own unit ("uncertainties_unit_step").
"""

import json
import math
import os

import numpy as np
from scipy import optimize, special

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "..", "..", "..", "tests", "cli", "golden", "unbinned", "precise_mass_fit_reference.json")

LO, HI = 5.0, 5.6
NAMES = ["mu", "m0", "sigma", "lam", "n_b"]
N_SIGNAL, N_BACKGROUND = 20000, 5000
BASE_SIGNAL = 20000.0
INIT = [1.0, 5.2805, 0.0025, -1.0, 4000.0]
BOUNDS = [(0.0, 10.0), (5.2, 5.35), (0.0005, 0.01), (-10.0, 5.0), (0.0, 1e6)]
SCALE = np.array([0.01, 1.4e-5, 1e-5, 0.3, 90.0])
SEED = 20270105
UNITS = [1.0, 1e3, 1e6]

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


def draw_events():
    rng = SplitMix64(SEED)
    out = []
    while len(out) < N_SIGNAL:
        u1 = rng.uniform()
        u2 = rng.uniform()
        x = 5.28 + 0.002 * (math.sqrt(-2.0 * math.log(1.0 - u1)) * math.cos(2.0 * math.pi * u2))
        if LO <= x <= HI:
            out.append(x)
    lam = -1.5
    a = math.exp(lam * LO)
    b = math.exp(lam * HI)
    for _ in range(N_BACKGROUND):
        u = rng.uniform()
        out.append(math.log(a + u * (b - a)) / lam)
    return out


def unit_vector(s):
    """Parameter i in the unit s is parameter i at unit 1 times this."""
    return np.array([1.0, s, s, 1.0 / s, 1.0])


def ndtr(z):
    return 0.5 * special.erfc(-z / math.sqrt(2.0))


class Model:
    def __init__(self, x, lo, hi):
        self.x, self.lo, self.hi = np.asarray(x), lo, hi

    def parts(self, theta):
        mu, m0, sigma, lam, n_b = theta
        x, lo, hi = self.x, self.lo, self.hi
        z = (x - m0) / sigma
        zl, zh = (lo - m0) / sigma, (hi - m0) / sigma
        norm = ndtr(zh) - ndtr(zl)
        phi = lambda t: math.exp(-0.5 * t * t) / math.sqrt(2.0 * math.pi)
        f_s = np.exp(-0.5 * z * z) / (math.sqrt(2.0 * math.pi) * sigma * norm)
        dnorm_dm0 = (-phi(zh) + phi(zl)) / sigma
        dnorm_ds = (-phi(zh) * zh + phi(zl) * zl) / sigma
        dls_dm0 = z / sigma - dnorm_dm0 / norm
        dls_ds = (z * z - 1.0) / sigma - dnorm_ds / norm
        # exp(lam m) / int_lo^hi exp(lam t) dt, written about lo so that it
        # keeps its digits at any unit.
        span = hi - lo
        q = math.expm1(lam * span)
        f_b = lam * np.exp(lam * (x - lo)) / q
        dlb_dl = 1.0 / lam + (x - lo) - span * (q + 1.0) / q
        return f_s, f_b, dls_dm0, dls_ds, dlb_dl

    def nll(self, theta):
        mu, m0, sigma, lam, n_b = theta
        f_s, f_b, *_ = self.parts(theta)
        nu_s = BASE_SIGNAL * mu
        return nu_s + n_b - float(np.sum(np.log(nu_s * f_s + n_b * f_b)))

    def grad(self, theta):
        mu, m0, sigma, lam, n_b = theta
        f_s, f_b, dls_dm0, dls_ds, dlb_dl = self.parts(theta)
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


def fit_at(unit, base_events):
    u = unit_vector(unit)
    x = [v * unit for v in base_events]
    model = Model(x, LO * unit, HI * unit)
    scale = SCALE * u
    init = np.array(INIT) * u
    bounds = [tuple(sorted((lo * f, hi * f))) for (lo, hi), f in zip(BOUNDS, u)]
    f = lambda y: model.nll(y * scale)
    g = lambda y: model.grad(y * scale) * scale
    bnds = [(lo / s, hi / s) for (lo, hi), s in zip(bounds, scale)]
    res = optimize.minimize(f, init / scale, jac=g, method="L-BFGS-B", bounds=bnds,
                            options={"ftol": 1e-15, "gtol": 1e-10, "maxiter": 20000, "maxcor": 30})
    t = res.x * scale
    sigma = np.array(scale)
    for _ in range(2):
        sigma = np.sqrt(np.diag(np.linalg.inv(model.hessian(t, 0.01 * sigma))))
    for _ in range(8):
        gs = model.grad(t)
        trial = t - np.linalg.solve(model.hessian(t, 0.01 * sigma), gs)
        if np.linalg.norm(grad_scaled(model, trial, sigma)) >= np.linalg.norm(grad_scaled(model, t, sigma)):
            break
        t = trial
    h = model.hessian(t, 0.01 * sigma)
    unc = np.sqrt(np.diag(np.linalg.inv(h)))
    unit_step = np.array([max(abs(v), 1.0) * 1e-4 for v in t])
    unc_unit_step = np.sqrt(np.diag(np.linalg.inv(model.hessian(t, unit_step))))
    return {
        "unit": unit,
        "nll": model.nll(t),
        "bestfit": [float(v) for v in t],
        "scaled_gradient_norm": float(np.linalg.norm(grad_scaled(model, t, unc))),
        "uncertainties": [float(v) for v in unc],
        "uncertainties_unit_step": [float(v) for v in unc_unit_step],
    }


def grad_scaled(model, t, sigma):
    return model.grad(t) * sigma


def main():
    events = draw_events()
    fits = [fit_at(s, events) for s in UNITS]
    doc = {
        "script": "tools/reference/unbinned/precise_mass_fit_reference.py",
        "generator": {"seed": SEED, "n_signal": N_SIGNAL, "n_background": N_BACKGROUND, "base_signal": BASE_SIGNAL},
        "observable": {"name": "m", "bounds": [LO, HI]},
        "parameter_names": NAMES,
        "init": INIT,
        "bounds": [list(b) for b in BOUNDS],
        "n_events": len(events),
        "fits": fits,
    }
    with open(OUT, "w") as out:
        json.dump(doc, out, indent=2)
        out.write("\n")


if __name__ == "__main__":
    main()
