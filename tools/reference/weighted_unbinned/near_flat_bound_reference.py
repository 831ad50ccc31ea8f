#!/usr/bin/python3
"""Reference numbers of an unbinned fit whose background slope ends on its
bound 0, written to near_flat_bound_reference.json beside this script.

Run by hand from the repository root with Debian's interpreter and packages
(python3-scipy 1.10, python3-numpy); it takes about a minute:

    /usr/bin/python3 tools/reference/weighted_unbinned/near_flat_bound_reference.py

The model, on x in [100, 160]: a Gaussian peak (m0, sigma), truncated to the
range (../unbinned/peak_fit_common.py), of 500 mu events over a background exp(lam x) of n_b events, lam in
[-0.1, 0]; the extended NLL of events with weights w_i:

    NLL = 500 mu + n_b - sum_i w_i ln(500 mu f_s(x_i) + n_b f_b(x_i)).

The background density is written in z = lam (hi - lo), with its series
where z is small, so that it holds at lam = 0 itself:

    f_b(x) = exp(lam (x - lo)) / ((hi - lo) E(z)),  E(z) = (e^z - 1) / z,
    d ln f_b / d lam = (x - lo) - (hi - lo) (1 / (1 - e^-z) - 1 / z).

Events. A splitmix64 stream (../unbinned/peak_fit_common.py) seeded with the
seed gives 500 peak events (mean 125, width 2.5, Box-Muller, redrawn outside
the range), then 3000 flat background events (100 + 60 u, one uniform
each), then one uniform u per event in order, the event's weight being
0.5 + u. The seed is the first from SEED0 whose weighted free fit, with lam
allowed up to 0.1, puts lam above 0 by more than half its uncertainty: lam
then ends on its bound 0 with the NLL falling beyond it.

Per case (weights 0.5 + u, and every weight 1), with lam on its bound:
- the others' (mu, m0, sigma, n_b) uncertainties with lam held at 0: the
  sandwich H^-1 C H^-1, C = sum_i w_i^2 g_i g_i^T (g_i = d ln lambda(x_i) /
  d theta), for the weighted case; the inverse Hessian for unit weights;
- k, lam's sandwich variance over its inverse-Hessian variance with lam
  moved (1 for unit weights);
- lam's one-sided uncertainty: the distance t into the range at which the
  profile of lam (the others refitted), divided by k, rises by 1/2.
"""

import json
import math
import os
import sys

import numpy as np
from scipy import optimize

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "unbinned"))
from peak_fit_common import SplitMix64, draw_peak, truncated_gaussian  # noqa: E402

OUT = os.path.join(HERE, "near_flat_bound_reference.json")
LO, HI = 100.0, 160.0
PEAK, WIDTH = 125.0, 2.5
BASE = 500.0
N_SIGNAL, N_BACKGROUND = 500, 3000
SEED0 = 7100
NAMES = ["mu", "m0", "sigma", "lam", "n_b"]
BOUNDS = [(0.0, 5.0), (115.0, 135.0), (0.5, 10.0), (-0.1, 0.0), (0.0, 20000.0)]
INIT = [1.0, 124.0, 3.0, -0.01, 3000.0]
SCALE = np.array([0.05, 0.1, 0.1, 0.002, 60.0])


def draw(seed):
    rng = SplitMix64(seed)
    x = []
    draw_peak(rng, N_SIGNAL, PEAK, WIDTH, LO, HI, x)
    for _ in range(N_BACKGROUND):
        x.append(LO + (HI - LO) * rng.uniform())
    w = [0.5 + rng.uniform() for _ in x]
    return np.array(x), np.array(w)


def slope_terms(lam):
    """ln E(z) and the mean's fraction 1 / (1 - e^-z) - 1 / z of the width."""
    z = lam * (HI - LO)
    if abs(z) < 1e-4:
        return z / 2.0 + z * z / 24.0, 0.5 + z / 12.0 - z ** 3 / 720.0
    return math.log(math.expm1(z) / z), -1.0 / math.expm1(-z) - 1.0 / z


class Model:
    def __init__(self, x, w):
        self.x, self.w = x, w

    def parts(self, t):
        mu, m0, s, lam, n_b = t
        x = self.x
        f_s, d_m0, d_s = truncated_gaussian(x, m0, s, LO, HI)
        ln_e, frac = slope_terms(lam)
        f_b = np.exp(lam * (x - LO) - ln_e) / (HI - LO)
        d_l = (x - LO) - (HI - LO) * frac
        return f_s, f_b, d_m0, d_s, d_l

    def nll(self, t):
        f_s, f_b, *_ = self.parts(t)
        return BASE * t[0] + t[4] - float(np.sum(self.w * np.log(BASE * t[0] * f_s + t[4] * f_b)))

    def scores(self, t):
        """Per event d ln lambda(x_i) / d theta, n x 5."""
        f_s, f_b, d_m0, d_s, d_l = self.parts(t)
        d = BASE * t[0] * f_s + t[4] * f_b
        rs, rb = BASE * t[0] * f_s / d, t[4] * f_b / d
        return np.stack([BASE * f_s / d, rs * d_m0, rs * d_s, rb * d_l, f_b / d], axis=1)

    def grad(self, t):
        g = -(self.w[:, None] * self.scores(t)).sum(axis=0)
        g[0] += BASE
        g[4] += 1.0
        return g


def hessian(model, t, steps):
    n = len(t)
    h = np.zeros((n, n))
    for i in range(n):
        tp, tm = np.array(t, float), np.array(t, float)
        tp[i] += steps[i]
        tm[i] -= steps[i]
        h[i] = (model.grad(tp) - model.grad(tm)) / (tp[i] - tm[i])
    return 0.5 * (h + h.T)


def minimum(model, init, bounds):
    f = lambda y: model.nll(y * SCALE)
    g = lambda y: model.grad(y * SCALE) * SCALE
    bnds = [(lo / s, hi / s) for (lo, hi), s in zip(bounds, SCALE)]
    r = optimize.minimize(f, np.asarray(init) / SCALE, jac=g, method="L-BFGS-B", bounds=bnds,
                          options={"ftol": 1e-15, "gtol": 1e-11, "maxiter": 20000, "maxcor": 30})
    return r.x * SCALE, r.fun


def held(bounds, i, v):
    b = list(bounds)
    b[i] = (v, v)
    return b


def case(x, w, weighted):
    m = Model(x, w)
    t, f = minimum(m, INIT, BOUNDS)
    assert t[3] == 0.0, t
    keep = [0, 1, 2, 4]
    steps = 0.01 * SCALE
    h = hessian(m, t, steps)
    g = m.scores(t)
    c = (g * (w ** 2)[:, None]).T @ g
    hk = h[np.ix_(keep, keep)]
    hik = np.linalg.inv(hk)
    vk = hik @ c[np.ix_(keep, keep)] @ hik if weighted else hik
    hi_full = np.linalg.inv(h)
    k = (hi_full @ c @ hi_full)[3, 3] / hi_full[3, 3] if weighted else 1.0

    def rise(u):
        tt, ff = minimum(m, t, held(BOUNDS, 3, -u))
        return (ff - f) / k - 0.5

    crossing = optimize.brentq(rise, 1e-5, 0.05, xtol=1e-12)
    return {
        "bestfit": [float(v) for v in t],
        "others": [NAMES[i] for i in keep],
        "others_uncertainties": [float(v) for v in np.sqrt(np.diag(vk))],
        "variance_ratio": float(k),
        "lam_one_sided": float(crossing),
        "slope_beyond": float(-m.grad(t)[3]),
    }


def main():
    seed = SEED0
    while True:
        x, w = draw(seed)
        m = Model(x, w)
        wide = held(BOUNDS, 3, 0.0)
        wide[3] = (-0.1, 0.1)
        t, _ = minimum(m, INIT, wide)
        sd = math.sqrt(np.linalg.inv(hessian(m, t, 0.01 * SCALE))[3, 3])
        if t[3] > 0.5 * sd:
            break
        seed += 1
    doc = {
        "generator": {"seed": seed, "n_signal": N_SIGNAL, "n_background": N_BACKGROUND, "peak": PEAK,
                      "width": WIDTH, "lo": LO, "hi": HI, "base": BASE, "weights": "0.5 + u"},
        "parameter_names": NAMES,
        "bounds": BOUNDS,
        "init": INIT,
        "cases": {"weighted": case(x, w, True), "unit": case(x, np.ones(len(x)), False)},
    }
    with open(OUT, "w") as fh:
        json.dump(doc, fh, indent=1)
        fh.write("\n")


if __name__ == "__main__":
    main()
