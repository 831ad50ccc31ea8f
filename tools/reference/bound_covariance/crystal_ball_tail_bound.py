#!/usr/bin/python3
"""Reference for an unbinned fit whose Crystal Ball tail exponent ends on its
bound, written to tests/cli/golden/unbinned/crystal_ball_tail_bound.json.

Run by hand from the repository root with Debian's interpreter and packages
(python3-scipy 1.10, python3-numpy):

    /usr/bin/python3 tools/reference/bound_covariance/crystal_ball_tail_bound.py

The model: on x in [100, 160] s, a double-sided Crystal Ball peak
(mu, sigma, alpha_l, n_l, alpha_r, n_r) of n_s events over an exponential
background exp(lam x) of n_b events, for the units s = 1e-6, 1 and 1e6 of
the observable. The extended NLL, written from scratch here, is

    NLL = n_s + n_b - sum_i ln(n_s f_s(x_i) + n_b f_b(x_i))

with f_s the Crystal Ball density normalised on the range (Gaiser's tails
(n / alpha)^n exp(-alpha^2 / 2) (n / alpha - alpha -+ t)^-n beyond -alpha_l
and alpha_r in t = (x - mu) / sigma, their integrals in closed form, the core
by the normal distribution function) and f_b = exp(lam x) normalised on it.

Events. A splitmix64 stream seeded with SEED gives 8,000 core events
x = 125 + 2.5 t, t standard normal restricted to [-1, 1.5] (Box-Muller, two
uniforms each, redrawn outside), then 3,515 events of a left Crystal Ball
tail (b + |t|)^-3 beyond t = -1 (b = 3 / 1 - 1) down to the range's end,
then 4,644 of a right tail (b + t)^-0.5 beyond t = 1.5 (b = 0.5 / 1.5 - 1.5),
an exponent below any the model allows (n > 1.1), each by the inverse
distribution function with the C library's pow (one uniform each), the
three counts in the proportions of a continuous density; then 3,000
background events of slope -0.03 (peak_fit_common.py). Each is then
multiplied by s. The C++ test draws the same events bit for bit.

Fit. scipy.optimize.minimize (L-BFGS-B) in variables divided by approximate
uncertainties, within the bounds, then Powell from its end: n_r ends on its
lower bound 1.1 with the NLL still falling beyond it. The other eight are
then polished with n_r held at 1.1 (Newton steps of their own Hessian
while they lower the scaled gradient). The Hessian of those eight with n_r
held is formed by central differences of the NLL
(../normsys_curvature/curvature.py) at 0.01 of each parameter's standard
error (from a first Hessian, twice), and the uncertainties are the square roots of
its inverse's diagonal. The slope of the NLL beyond the bound, d NLL / d n_r
there (a one-sided difference of the profile: the others fitted again at
1.1 + h and 1.1 + 2h), is written too, and the one-sided interval of n_r:
the distance into its range at which that profile has risen by 1/2.
"""

import json
import math
import os
import sys

import numpy as np
from scipy import optimize, special

for folder in ("unbinned", "normsys_curvature"):
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", folder))
from curvature import hessian as full_hessian  # noqa: E402
from peak_fit_common import SplitMix64, draw_background  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "..", "..", "..", "tests", "cli", "golden", "unbinned", "crystal_ball_tail_bound.json")

LO, HI = 100.0, 160.0
NAMES = ["mu", "sigma", "alpha_l", "n_l", "alpha_r", "n_r", "lam", "n_s", "n_b"]
INIT = [125.0, 2.5, 1.5, 3.0, 1.5, 3.0, -0.03, 9000.0, 4000.0]
BOUNDS = [(115.0, 135.0), (0.5, 10.0), (0.2, 10.0), (1.1, 100.0), (0.2, 10.0), (1.1, 100.0), (-0.2, 0.2),
          (0.0, 1e5), (0.0, 1e5)]
# How each parameter moves with the unit of the observable.
UNIT_POWER = [1, 1, 0, 0, 0, 0, -1, 0, 0]
HELD = NAMES.index("n_r")
SEED = 20260811
# The generating peak: alpha_l 1, n_l 3, alpha_r 1.5 and a right tail of
# exponent 0.5, the tails' event counts in the proportions of a continuous
# density.
ALPHA_L, POWER_L, ALPHA_R, POWER_R = 1.0, 3.0, 1.5, 0.5
N_CORE, N_LEFT, N_RIGHT, N_BKG = 8000, 3515, 4644, 3000
UNITS = [1e-6, 1.0, 1e6]


def draw_core(rng, n, t_lo, t_hi, out):
    """n values of t from a standard normal restricted to [t_lo, t_hi]
    (Box-Muller, two uniforms each, redrawn outside)."""
    end = len(out) + n
    while len(out) < end:
        u1 = rng.uniform()
        u2 = rng.uniform()
        t = math.sqrt(-2.0 * math.log(1.0 - u1)) * math.cos(2.0 * math.pi * u2)
        if t_lo <= t <= t_hi:
            out.append(125.0 + 2.5 * t)


def draw_tail(rng, n, alpha, power, t_far, out):
    """n values of t beyond alpha (t_far > 0, right) or -alpha (t_far < 0,
    left) from a Crystal Ball tail (b + |t|)^-power, b = power / alpha -
    alpha, out to t_far (one uniform each, inverse distribution function)."""
    b = power / alpha - alpha
    side = 1.0 if t_far > 0 else -1.0
    u0, u1 = (b + alpha) ** (1.0 - power), (b + abs(t_far)) ** (1.0 - power)
    for _ in range(n):
        u = rng.uniform()
        out.append(125.0 + 2.5 * side * (math.pow(u0 + u * (u1 - u0), 1.0 / (1.0 - power)) - b))


def events():
    rng = SplitMix64(SEED)
    out = []
    draw_core(rng, N_CORE, -ALPHA_L, ALPHA_R, out)
    draw_tail(rng, N_LEFT, ALPHA_L, POWER_L, (LO - 125.0) / 2.5, out)
    draw_tail(rng, N_RIGHT, ALPHA_R, POWER_R, (HI - 125.0) / 2.5, out)
    draw_background(rng, N_BKG, -0.03, LO, HI, out)
    return out


def ndtr(z):
    return 0.5 * special.erfc(-z / math.sqrt(2.0))


def tail_consts(alpha, n):
    return n * math.log(n / alpha) - 0.5 * alpha * alpha, n / alpha - alpha


class Model:
    def __init__(self, x, lo, hi):
        self.x, self.lo, self.hi = np.asarray(x), lo, hi

    def nll(self, th):
        try:
            return self._nll(th)
        except (OverflowError, ValueError, ZeroDivisionError):
            return 1e300

    def _nll(self, th):
        mu, sigma, al, nl, ar, nr, lam, ns, nb = th
        if sigma <= 0 or al <= 0 or ar <= 0 or nl <= 1 or nr <= 1 or ns < 0 or nb < 0:
            return 1e300
        la, ba = tail_consts(al, nl)
        ra, rb = tail_consts(ar, nr)
        t = (self.x - mu) / sigma
        tlo, thi = (self.lo - mu) / sigma, (self.hi - mu) / sigma
        g = np.where(t < -al, la - nl * np.log(np.maximum(ba - t, 1e-300)),
                     np.where(t > ar, ra - nr * np.log(np.maximum(rb + t, 1e-300)), -0.5 * t * t))
        # The normaliser in t: left tail, core, right tail, each clipped to the range.
        norm = 0.0
        a, b = tlo, min(thi, -al)
        if b > a:
            norm += math.exp(la) / (nl - 1.0) * ((ba - b) ** (1.0 - nl) - (ba - a) ** (1.0 - nl))
        a, b = max(tlo, -al), min(thi, ar)
        if b > a:
            norm += math.sqrt(2.0 * math.pi) * (ndtr(b) - ndtr(a))
        a, b = max(tlo, ar), thi
        if b > a:
            norm += math.exp(ra) / (1.0 - nr) * ((rb + b) ** (1.0 - nr) - (rb + a) ** (1.0 - nr))
        if not norm > 0.0:
            return 1e300
        log_fs = g - math.log(norm * sigma)
        span = self.hi - self.lo
        q = math.expm1(lam * span)
        log_fb = math.log(lam / q) + lam * (self.x - self.lo)
        dens = np.logaddexp(math.log(ns) + log_fs if ns > 0 else -np.inf * np.ones_like(log_fs),
                            math.log(nb) + log_fb if nb > 0 else -np.inf * np.ones_like(log_fb))
        return float(ns + nb - np.sum(dens))


def hessian(f, x, steps, idx):
    """The Hessian over the coordinates idx by central differences of f
    (../normsys_curvature/curvature.py)."""
    return full_hessian(f, x, steps)[np.ix_(idx, idx)]


def gradient(f, th, steps, free):
    g = np.zeros(len(free))
    for a, i in enumerate(free):
        tp, tm = th.copy(), th.copy()
        tp[i] += steps[i]
        tm[i] -= steps[i]
        g[a] = (f(tp) - f(tm)) / (2.0 * steps[i])
    return g


def fit_unit(unit):
    x = [v * unit for v in events()]
    model = Model(x, LO * unit, HI * unit)
    factor = np.array([unit ** p for p in UNIT_POWER])
    init = np.array(INIT) * factor
    bounds = [tuple(sorted((lo * f, hi * f))) for (lo, hi), f in zip(BOUNDS, factor)]
    scale = np.array([0.05, 0.05, 0.05, 0.3, 0.05, 0.05, 0.002, 150.0, 100.0]) * factor
    fy = lambda y: model.nll(y * scale)
    res = optimize.minimize(fy, init / scale, method="L-BFGS-B",
                            bounds=[(lo / s, hi / s) for (lo, hi), s in zip(bounds, scale)],
                            options={"ftol": 1e-15, "gtol": 1e-10, "maxiter": 20000, "maxcor": 30})
    res = optimize.minimize(fy, res.x, method="Powell",
                            bounds=[(lo / s, hi / s) for (lo, hi), s in zip(bounds, scale)],
                            options={"xtol": 1e-12, "ftol": 1e-15, "maxiter": 200000})
    th = res.x * scale
    assert abs(th[HELD] - bounds[HELD][0]) < 1e-9 * max(1.0, abs(bounds[HELD][0])), th[HELD]
    th[HELD] = bounds[HELD][0]
    others = [i for i in range(len(NAMES)) if i != HELD]
    sigma = scale.copy()
    for _ in range(3):
        sigma_o = np.sqrt(np.diag(np.linalg.inv(hessian(model.nll, th, 0.01 * sigma, others))))
        sigma[others] = sigma_o
    for _ in range(10):
        g = gradient(model.nll, th, 1e-3 * sigma, others)
        step = np.linalg.solve(hessian(model.nll, th, 0.01 * sigma, others), g)
        trial = th.copy()
        trial[others] -= step
        if np.linalg.norm(gradient(model.nll, trial, 1e-3 * sigma, others) * sigma[others]) >= \
                np.linalg.norm(g * sigma[others]):
            break
        th = trial
    hm = hessian(model.nll, th, 0.01 * sigma, others)
    cov = np.linalg.inv(hm)
    unc = np.sqrt(np.diag(cov))
    g_o = gradient(model.nll, th, 1e-3 * sigma, others)

    # The profile's slope at the bound: the others fitted again at 1.1 + h, 1.1 + 2h.
    def held_fit(v):
        t = th.copy()
        t[HELD] = v
        fo = lambda y: model.nll(np.concatenate([y[:HELD], [v], y[HELD:]]) * 1.0)
        y0 = t[others]
        r = optimize.minimize(lambda y: fo(y * sigma[others]), y0 / sigma[others], method="BFGS",
                              options={"gtol": 1e-10, "maxiter": 5000})
        return r.fun
    hstep = 1e-3
    f0, f1, f2 = held_fit(th[HELD]), held_fit(th[HELD] + hstep), held_fit(th[HELD] + 2 * hstep)
    slope = (-3.0 * f0 + 4.0 * f1 - f2) / (2.0 * hstep)
    # Where the profile, rising into the range, is 1/2 above the bound's.
    reach = 0.01
    while held_fit(th[HELD] + reach) < f0 + 0.5:
        reach *= 2.0
    one_sided = optimize.brentq(lambda t: held_fit(th[HELD] + t) - f0 - 0.5, 0.0, reach, xtol=1e-9)
    return {
        "unit": unit,
        "nll": model.nll(th),
        "bestfit": [float(v) for v in th],
        "held": NAMES[HELD],
        "others_scaled_gradient_norm": float(np.linalg.norm(g_o * unc)),
        "uncertainties_held": {NAMES[i]: float(unc[a]) for a, i in enumerate(others)},
        "profile_slope_beyond_bound": float(slope),
        "one_sided_profile_interval": float(one_sided),
    }


def main():
    fits = [fit_unit(u) for u in UNITS]
    doc = {
        "generator": {"seed": SEED, "n_core": N_CORE, "n_left": N_LEFT, "n_right": N_RIGHT, "n_background": N_BKG,
                      "alpha_l": ALPHA_L, "power_l": POWER_L, "alpha_r": ALPHA_R, "power_r": POWER_R},
        "parameter_names": NAMES,
        "init": INIT,
        "bounds": [list(b) for b in BOUNDS],
        "unit_power": UNIT_POWER,
        "observable": {"name": "x", "bounds": [LO, HI]},
        "fits": fits,
    }
    with open(OUT, "w") as f:
        json.dump(doc, f, indent=1)
        f.write("\n")
    for fit in fits:
        print(json.dumps(fit))


if __name__ == "__main__":
    main()
