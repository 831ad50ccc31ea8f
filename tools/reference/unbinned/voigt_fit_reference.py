#!/usr/bin/python3
"""Reference fit of a Voigt peak, written to
tests/cli/golden/unbinned/voigt_fit_reference.json.

Run by hand from the repository root with Debian's interpreter and packages
(python3-scipy 1.10, python3-numpy):

    /usr/bin/python3 tools/reference/unbinned/voigt_fit_reference.py

The model: on x in [-8, 8], a Voigt profile (a Gaussian of width sigma
convolved with a Lorentzian of half-width gamma, centred at mu) normalised
over the range, with a free yield n. The density is scipy's
special.voigt_profile divided by its integral over the range
(scipy.integrate.quad); the extended NLL is

    NLL = n - sum_i ln(n f(x_i)).

Events. A splitmix64 stream (peak_fit_common.py) seeded with SEED gives, in
this order, per event three uniforms u = (next >> 11) 2^-53 and
x = MU + SIGMA sqrt(-2 ln(1 - u1)) cos(2 pi u2) + GAMMA tan(pi (u3 - 1/2)),
redrawn outside the range, until N_EVENTS are kept. Only integer arithmetic
and the C library's log, sqrt, cos and tan are used (Python's math module
calls them), so the C++ test draws the same events bit for bit and this file
carries none.

Fit (peak_fit_common.fit_at_spread_steps). scipy.optimize.minimize
(L-BFGS-B) in variables divided by the parameters' approximate
uncertainties, with the analytic gradient (the
derivative w'(z) = -2 z w(z) + 2i / sqrt(pi) of scipy's special.wofz for the
events, quad of the density's derivatives for the normaliser), then Newton
steps while they shrink the gradient. The uncertainties come from the
central difference of that gradient at 0.01 of each parameter's standard
error. The file also keeps the minimum of the pseudo-Voigt mixture of a
Gaussian of width sigma and a Lorentzian of half-width gamma mixed by the
Thompson-Cox-Hastings fraction, which is what the density was before
("pseudo_voigt"), to show how far its widths lie from the Voigt's.
"""

import json
import math
import os

import numpy as np
from scipy import integrate, optimize, special

from peak_fit_common import SplitMix64, central_hessian, fit_at_spread_steps

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "..", "..", "..", "tests", "cli", "golden", "unbinned", "voigt_fit_reference.json")

LO, HI = -8.0, 8.0
MU, SIGMA, GAMMA = 0.0, 0.8, 0.6
N_EVENTS = 4000
SEED = 20270107
NAMES = ["mu", "sigma", "gamma", "n"]
INIT = [0.3, 1.2, 0.3, 3500.0]
BOUNDS = [(-2.0, 2.0), (0.05, 5.0), (0.05, 5.0), (0.0, 40000.0)]
SCALE = np.array([0.02, 0.04, 0.04, 60.0])
SQRT_PI = math.sqrt(math.pi)

def draw_events():
    rng = SplitMix64(SEED)
    out = []
    while len(out) < N_EVENTS:
        u1 = rng.uniform()
        u2 = rng.uniform()
        u3 = rng.uniform()
        x = (MU + SIGMA * (math.sqrt(-2.0 * math.log(1.0 - u1)) * math.cos(2.0 * math.pi * u2))
             + GAMMA * math.tan(math.pi * (u3 - 0.5)))
        if LO <= x <= HI:
            out.append(x)
    return np.array(out)


def profile_parts(x, mu, sigma, gamma):
    """V(x), and dV/dmu, dV/dsigma, dV/dgamma, from scipy's wofz."""
    s = sigma * math.sqrt(2.0)
    z = (np.asarray(x) - mu + 1j * gamma) / s
    w = special.wofz(z)
    dw = -2.0 * z * w + 2j / SQRT_PI
    c = 1.0 / (sigma * math.sqrt(2.0 * math.pi))
    v = w.real * c
    d_mu = (dw * (-1.0 / s)).real * c
    d_gamma = (dw * (1j / s)).real * c
    d_sigma = (dw * (-z / sigma)).real * c - v / sigma
    return v, d_mu, d_sigma, d_gamma


def quad(f, mu, sigma, gamma):
    pts = [p for p in (mu - 5 * (sigma + gamma), mu, mu + 5 * (sigma + gamma)) if LO < p < HI]
    return integrate.quad(f, LO, HI, points=pts, epsabs=1e-13, epsrel=1e-13, limit=500)[0]


def pseudo_voigt_density(x, mu, sigma, gamma):
    fg = 2.0 * sigma * math.sqrt(2.0 * math.log(2.0))
    fl = 2.0 * gamma
    f = (fg ** 5 + 2.69269 * fg ** 4 * fl + 2.42843 * fg ** 3 * fl ** 2 + 4.47163 * fg ** 2 * fl ** 3
         + 0.07842 * fg * fl ** 4 + fl ** 5) ** 0.2
    q = fl / f
    eta = min(max(1.36603 * q - 0.47719 * q * q + 0.11116 * q ** 3, 0.0), 1.0)
    d = np.asarray(x) - mu
    return ((1 - eta) * np.exp(-0.5 * d * d / (sigma * sigma)) / (sigma * math.sqrt(2 * math.pi))
            + eta * gamma / ((d * d + gamma * gamma) * math.pi))


class VoigtFit:
    def __init__(self, x):
        self.x = x

    def nll(self, t):
        mu, sigma, gamma, n = t
        norm = quad(lambda u: float(special.voigt_profile(u - mu, sigma, gamma)), mu, sigma, gamma)
        v = special.voigt_profile(self.x - mu, sigma, gamma)
        return n - float(np.sum(np.log(n * v / norm)))

    def grad(self, t):
        mu, sigma, gamma, n = t
        v, d_mu, d_sigma, d_gamma = profile_parts(self.x, mu, sigma, gamma)
        norm = quad(lambda u: float(profile_parts(u, mu, sigma, gamma)[0]), mu, sigma, gamma)
        dn = [quad(lambda u, k=k: float(profile_parts(u, mu, sigma, gamma)[k]), mu, sigma, gamma) for k in (1, 2, 3)]
        return np.array([
            -float(np.sum(d_mu / v)) + len(self.x) * dn[0] / norm,
            -float(np.sum(d_sigma / v)) + len(self.x) * dn[1] / norm,
            -float(np.sum(d_gamma / v)) + len(self.x) * dn[2] / norm,
            1.0 - len(self.x) / n,
        ])

    def hessian(self, t, steps):
        return central_hessian(self.grad, t, steps)


def pseudo_voigt_minimum(x):
    def nll(y):
        mu, sigma, gamma, n = y * SCALE
        pts = [p for p in (mu - 5 * (sigma + gamma), mu, mu + 5 * (sigma + gamma)) if LO < p < HI]
        norm = integrate.quad(lambda u: float(pseudo_voigt_density(u, mu, sigma, gamma)), LO, HI, points=pts,
                              epsabs=0, epsrel=1e-12, limit=500)[0]
        return n - float(np.sum(np.log(n * pseudo_voigt_density(x, mu, sigma, gamma) / norm)))
    bnds = [(lo / s, hi / s) for (lo, hi), s in zip(BOUNDS, SCALE)]
    res = optimize.minimize(nll, np.array(INIT) / SCALE, method="L-BFGS-B", bounds=bnds,
                            options={"ftol": 1e-14, "gtol": 1e-8, "maxiter": 5000})
    return {"nll": float(res.fun), "bestfit": [float(v) for v in res.x * SCALE]}


def main():
    x = draw_events()
    fit = VoigtFit(x)
    t, unc, _ = fit_at_spread_steps(fit, INIT, BOUNDS, SCALE, maxcor=20)
    doc = {
        "script": "tools/reference/unbinned/voigt_fit_reference.py",
        "generator": {"seed": SEED, "n_events": N_EVENTS, "mu": MU, "sigma": SIGMA, "gamma": GAMMA},
        "observable": {"name": "x", "bounds": [LO, HI]},
        "parameter_names": NAMES,
        "init": INIT,
        "bounds": [list(b) for b in BOUNDS],
        "nll": fit.nll(t),
        "bestfit": [float(v) for v in t],
        "scaled_gradient_norm": float(np.linalg.norm(fit.grad(t) * unc)),
        "uncertainties": [float(v) for v in unc],
        "pseudo_voigt": pseudo_voigt_minimum(x),
    }
    with open(OUT, "w") as out:
        json.dump(doc, out, indent=2)
        out.write("\n")


if __name__ == "__main__":
    main()
