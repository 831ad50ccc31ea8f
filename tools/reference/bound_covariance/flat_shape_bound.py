#!/usr/bin/python3
"""Reference for an unbinned fit whose signal yield ends on its bound 0, so
that the likelihood no longer depends on the signal's shape, written to
tests/cli/golden/unbinned/flat_shape_bound.json.

Run by hand from the repository root with Debian's interpreter and packages
(python3-scipy 1.10, python3-numpy):

    /usr/bin/python3 tools/reference/bound_covariance/flat_shape_bound.py

The model: on x in [100, 160] s, a Gaussian peak (m0, sigma) of n_s events
over an exponential background exp(lam x) of n_b events, for the units
s = 1e-6, 1 and 1e6 of the observable (m0, sigma and the range times s, lam
divided by it). The extended NLL, written from scratch here, is

    NLL = n_s + n_b - sum_i ln(n_s f_s(x_i) + n_b f_b(x_i))

with f_s the Gaussian truncated to the range and f_b = exp(lam x)
normalised on it.

Events. A splitmix64 stream seeded with SEED gives N_DRAWN background
events of slope -0.03 (peak_fit_common.py), then one uniform per event in
order: an event within 4 of 125 is dropped when its uniform is below 0.3
(a deficit under the peak). Each kept event is then multiplied by s. The
C++ test draws the same events bit for bit.

What is checked. The NLL's slope along n_s at n_s = 0,
1 - sum_i f_s(x_i) / (n_b f_b(x_i)), is positive over a grid of every
(m0, sigma) within their bounds at the background-only fit (lam, n_b), and
scipy's L-BFGS-B from several starts within the bounds ends on n_s = 0
with no lower NLL: the fit ends on n_s = 0 with the likelihood falling
beyond it. There the NLL does not depend on m0 or sigma at all: they have
no uncertainty, and the others' covariance is that of (lam, n_b), the
inverse of their Hessian (central differences of the NLL,
../normsys_curvature/curvature.py, at 1e-3 of each standard error, from a
first Hessian, twice). n_s's profile, with the
signal's shape free to follow it, has no second-order model at the bound.
"""

import json
import math
import os
import sys

import numpy as np
from scipy import optimize, special

for folder in ("unbinned", "normsys_curvature"):
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", folder))
from curvature import hessian as central_hessian  # noqa: E402
from peak_fit_common import SplitMix64, draw_background  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "..", "..", "..", "tests", "cli", "golden", "unbinned", "flat_shape_bound.json")

SEED = 20261228
N_DRAWN = 1500
SLOPE = -0.03
LO, HI = 100.0, 160.0
DIP_AT, DIP_HALF_WIDTH, DIP_DROP = 125.0, 4.0, 0.3
NAMES = ["m0", "sigma", "lam", "n_s", "n_b"]
UNIT_POWER = [1, 1, -1, 0, 0]
INIT = [125.0, 2.5, -0.02, 50.0, 1400.0]
BOUNDS = [(119.0, 130.0), (1.5, 6.0), (-0.2, 0.1), (0.0, 1e4), (0.0, 1e5)]
UNITS = [1e-6, 1.0, 1e6]


def events():
    rng = SplitMix64(SEED)
    drawn = []
    draw_background(rng, N_DRAWN, SLOPE, LO, HI, drawn)
    kept = []
    for x in drawn:
        u = rng.uniform()
        if abs(x - DIP_AT) < DIP_HALF_WIDTH and u < DIP_DROP:
            continue
        kept.append(x)
    return np.array(kept)


def densities(x, p):
    m0, s, lam = p[0], p[1], p[2]
    z = special.ndtr((HI - m0) / s) - special.ndtr((LO - m0) / s)
    fs = np.exp(-0.5 * ((x - m0) / s) ** 2) / (s * math.sqrt(2.0 * math.pi) * z)
    fb = lam * np.exp(lam * (x - HI)) / (1.0 - math.exp(lam * (LO - HI)))
    return fs, fb


def nll(x, p):
    fs, fb = densities(x, p)
    d = p[3] * fs + p[4] * fb
    if np.any(d <= 0):
        return 1e30
    return p[3] + p[4] - float(np.sum(np.log(d)))


def main():
    x = events()
    scale = np.array([0.5, 0.5, 0.005, 10.0, 40.0])
    best = None
    starts = [INIT, [121.0, 1.6, -0.03, 20.0, 1400.0], [129.5, 1.6, -0.03, 20.0, 1400.0],
              [125.0, 5.0, -0.03, 100.0, 1300.0], [119.5, 3.0, -0.03, 5.0, 1400.0]]
    for start in starts:
        r = optimize.minimize(lambda y: nll(x, y * scale), np.array(start) / scale, method="L-BFGS-B",
                              bounds=[(a / c, b / c) for (a, b), c in zip(BOUNDS, scale)],
                              options=dict(ftol=1e-15, gtol=1e-10, maxiter=10000))
        if best is None or r.fun < best.fun:
            best = r
    p = best.x * scale
    print(f"lowest of {len(starts)} starts: nll={best.fun:.10f} n_s={p[3]:.3g}")
    assert p[3] < 1e-6, "the fit does not end on n_s = 0"

    # The background-only fit: n_b = N exactly; lam by brentq on its score.
    n = len(x)
    def score(lam):
        return float(np.sum(x)) / n - (HI * math.exp(lam * HI) - LO * math.exp(lam * LO)) / (
            math.exp(lam * HI) - math.exp(lam * LO)) + 1.0 / lam
    lam = optimize.brentq(score, -0.2, -1e-6, xtol=1e-15)
    q = np.array([INIT[0], INIT[1], lam, 0.0, float(n)])
    f_min = nll(x, q)
    assert f_min <= best.fun + 1e-9, (f_min, best.fun)
    fb = densities(x, q)[1]
    slopes = []
    for m0 in np.linspace(BOUNDS[0][0], BOUNDS[0][1], 57):
        for s in np.linspace(BOUNDS[1][0], BOUNDS[1][1], 19):
            fs = densities(x, np.array([m0, s, lam]))[0]
            slopes.append(1.0 - float(np.sum(fs / (n * fb))))
    print(f"background-only: nll={f_min:.10f} lam={lam:.12g} n_b={n}; least slope along n_s {min(slopes):.4g}")
    assert min(slopes) > 0.0

    def f2(y):
        r = q.copy()
        r[2], r[4] = y
        return nll(x, r)
    y = np.array([lam, float(n)])
    h = np.array([1e-5, 1e-2])
    for _ in range(2):
        h = 1e-3 * np.sqrt(np.diag(np.linalg.inv(central_hessian(f2, y, h))))
    cov = np.linalg.inv(central_hessian(f2, y, h))
    print(f"sigma lam={math.sqrt(cov[0, 0]):.9g} n_b={math.sqrt(cov[1, 1]):.9g} cov={cov[0, 1]:.9g}")

    fits = []
    for unit in UNITS:
        f = [unit ** k for k in UNIT_POWER]
        fits.append({
            "unit": unit,
            "nll_shift": n * math.log(unit),  # ln of the densities' unit, per event
            "lam": lam / unit,
            "n_b": float(n),
            "sigma_lam": math.sqrt(cov[0, 0]) / unit,
            "sigma_n_b": math.sqrt(cov[1, 1]),
            "cov_lam_n_b": cov[0, 1] / unit,
        })
    doc = {
        "generator": {"seed": SEED, "n_drawn": N_DRAWN, "slope": SLOPE, "dip_at": DIP_AT,
                      "dip_half_width": DIP_HALF_WIDTH, "dip_drop": DIP_DROP},
        "range": [LO, HI],
        "n_events": n,
        "parameter_names": NAMES,
        "unit_power": UNIT_POWER,
        "init": INIT,
        "bounds": [list(b) for b in BOUNDS],
        "nll_unit_1": f_min,
        "fits": fits,
    }
    with open(OUT, "w") as out:
        json.dump(doc, out, indent=1)
        out.write("\n")
    print("wrote", os.path.normpath(OUT))


if __name__ == "__main__":
    main()
