#!/usr/bin/python3
"""Reference minimum of an extended unbinned fit whose densities have no
free parameter, written to
tests/cli/golden/unbinned/fixed_shape_fit_reference.json.

Run by hand from the repository root with Debian's interpreter and packages
(python3-scipy, python3-numpy):

    /usr/bin/python3 tools/reference/unbinned/fixed_shape_fit_reference.py

The model: on x in [100, 160], a kernel density of CENTERS (Gaussian kernels
of width BANDWIDTH, each truncated to the range and renormalised there,
equal weights) with 100 mu events over a histogram density (EDGES, CONTENT:
the mass of each bin, normalised to unit integral) with n_b events. Only the
yields float. The density columns are computed once, as scipy's fit of such
a model would:

    NLL = 100 mu + n_b - sum_i ln(100 mu k(x_i) + n_b h(x_i))

Events. A splitmix64 stream seeded with SEED gives, in this order, per
signal event two uniforms u = (next >> 11) 2^-53 and
x = 125 + 2.5 sqrt(-2 ln(1 - u1)) cos(2 pi u2) (redrawn outside the range),
then per background event one uniform through the inverse CDF of the
exponential with slope -0.03, then the kernel centres drawn as the signal
events are. The C++ test draws the events the same way (C library exp, log,
cos, sqrt) and reads the centres and the histogram from the output.
"""

import json
import math
import os

import numpy as np
from scipy import optimize, special

from peak_fit_common import SplitMix64

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "..", "..", "..", "tests", "cli", "golden", "unbinned", "fixed_shape_fit_reference.json")

LO, HI = 100.0, 160.0
N_SIGNAL, N_BACKGROUND, N_CENTERS = 2000, 18000, 60
BANDWIDTH = 1.5
BASE_SIGNAL = 100.0
EDGES = [LO + 2.0 * i for i in range(31)]
CONTENT = [math.exp(-0.03 * (LO + 2.0 * i + 1.0)) for i in range(30)]
INIT = [1.0, 16000.0]
BOUNDS = [(0.0, 50.0), (0.0, 1e6)]
SEED = 4242


def peak(rng, n):
    out = []
    while len(out) < n:
        u1 = rng.uniform()
        u2 = rng.uniform()
        x = 125.0 + 2.5 * (math.sqrt(-2.0 * math.log(1.0 - u1)) * math.cos(2.0 * math.pi * u2))
        if LO <= x <= HI:
            out.append(x)
    return out


def draw():
    rng = SplitMix64(SEED)
    events = peak(rng, N_SIGNAL)
    lam = -0.03
    a = math.exp(lam * LO)
    b = math.exp(lam * HI)
    for _ in range(N_BACKGROUND):
        u = rng.uniform()
        events.append(math.log(a + u * (b - a)) / lam)
    return np.array(events), peak(rng, N_CENTERS)


def ndtr(z):
    return 0.5 * special.erfc(-z / math.sqrt(2.0))


def kde(x, centers):
    c = np.array(centers)[None, :]
    z = (x[:, None] - c) / BANDWIDTH
    norm = ndtr((HI - c) / BANDWIDTH) - ndtr((LO - c) / BANDWIDTH)
    k = np.exp(-0.5 * z * z) / (math.sqrt(2.0 * math.pi) * BANDWIDTH * norm)
    return k.mean(axis=1)


def histogram(x):
    total = sum(CONTENT)
    heights = np.array([c / total / (EDGES[i + 1] - EDGES[i]) for i, c in enumerate(CONTENT)])
    idx = np.clip(np.searchsorted(np.array(EDGES), x, side="right") - 1, 0, len(CONTENT) - 1)
    return heights[idx]


def main():
    x, centers = draw()
    k = kde(x, centers)
    h = histogram(x)

    def nll(t):
        nu_s = BASE_SIGNAL * t[0]
        return nu_s + t[1] - float(np.sum(np.log(nu_s * k + t[1] * h)))

    def grad(t):
        d = BASE_SIGNAL * t[0] * k + t[1] * h
        return np.array([BASE_SIGNAL - BASE_SIGNAL * float(np.sum(k / d)), 1.0 - float(np.sum(h / d))])

    def hess(t):
        d = BASE_SIGNAL * t[0] * k + t[1] * h
        a, b = BASE_SIGNAL * k, h
        return np.array([[np.sum(a * a / d**2), np.sum(a * b / d**2)], [np.sum(a * b / d**2), np.sum(b * b / d**2)]])

    scale = np.array([0.5, 150.0])
    res = optimize.minimize(lambda y: nll(y * scale), np.array(INIT) / scale, jac=lambda y: grad(y * scale) * scale,
                            method="L-BFGS-B", bounds=[(lo / s, hi / s) for (lo, hi), s in zip(BOUNDS, scale)],
                            options={"ftol": 1e-15, "gtol": 1e-10, "maxiter": 10000})
    t = res.x * scale
    for _ in range(8):
        g = grad(t)
        trial = t - np.linalg.solve(hess(t), g)
        if np.linalg.norm(grad(trial)) >= np.linalg.norm(g):
            break
        t = trial
    doc = {
        "script": "tools/reference/unbinned/fixed_shape_fit_reference.py",
        "generator": {"seed": SEED, "n_signal": N_SIGNAL, "n_background": N_BACKGROUND, "base_signal": BASE_SIGNAL},
        "observable": {"name": "x", "bounds": [LO, HI]},
        "bandwidth": BANDWIDTH,
        "centers": centers,
        "bin_edges": EDGES,
        "bin_content": CONTENT,
        "parameter_names": ["mu", "n_b"],
        "init": INIT,
        "bounds": [list(b) for b in BOUNDS],
        "nll": nll(t),
        "bestfit": [float(v) for v in t],
        "uncertainties": [float(v) for v in np.sqrt(np.diag(np.linalg.inv(hess(t))))],
    }
    with open(OUT, "w") as out:
        json.dump(doc, out, indent=2)
        out.write("\n")


if __name__ == "__main__":
    main()
