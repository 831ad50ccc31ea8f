#!/usr/bin/python3
"""Fits of pyhs3's uncorrelated-background HS3 test model with per-bin
constraints the test file does not carry, independent of the program.

The model: one channel of two bins, signal [12, 11] scaled by mu, background
[50, 52] with per-bin factors g0, g1, observed [51, 48]; mu in [0, 10], g0 in
[0, 1.3], g1 in [0, 1.6730769...] (the document's domains); start mu = 1,
g = 1. The variants, as the tests write them into the document:

  shapesys_zero_bin  the shapesys with uncertainties [3, 0]: g0 has the
                     Poisson term of tau = (50 / 3)^2, g1, whose bin has no
                     uncertainty, is held at 1 (pyhf and ROOT hold it);
  staterror_poisson  the shapesys replaced by a staterror of constraint type
                     "Poisson" on the background (errors [7, 7.2]): each g
                     has ROOT's Poisson term of the auxiliary count
                     k = 1 / r^2, r = error / yield, as a density in g
                     k g - k ln g;
  staterror_zero_bin the same staterror of type "Gauss" with errors [0, 7.2]:
                     g0 held at 1, g1 a Gaussian of width 7.2 / 52;
  poi_held           the document as written (shapesys [3, 7]) with the
                     range of mu [1, 1]: mu held at 1.

The main terms are Poisson (continuous). The minimum is the lowest of
L-BFGS-B runs from a grid of starts. Printed: the best-fit values and
2 (nll(best) - nll(start)), which carries no constant of any term.

Usage: reference.py
Run by hand with Debian's interpreter (python3-scipy, python3-numpy); the
test carries the printed numbers.
"""
import itertools

import numpy as np
from scipy import optimize

SIG = np.array([12.0, 11.0])
BKG = np.array([50.0, 52.0])
OBS = np.array([51.0, 48.0])
BOUNDS = [(0.0, 10.0), (1e-10, 1.3), (1e-10, 1.6730769230769231)]
START = np.array([1.0, 1.0, 1.0])


def main_terms(mu, g):
    nu = mu * SIG + g * BKG
    return float(np.sum(nu - OBS * np.log(nu)))


def shapesys_zero_bin(p):
    mu, g0 = p[0], p[1]
    tau = (50.0 / 3.0) ** 2
    return main_terms(mu, np.array([g0, 1.0])) + tau * g0 - tau * np.log(tau * g0)


def staterror_poisson(p):
    mu, g = p[0], np.array(p[1:3])
    k = 1.0 / (np.array([7.0, 7.2]) / BKG) ** 2
    return main_terms(mu, g) + float(np.sum(k * g - k * np.log(g)))


def staterror_zero_bin(p):
    mu, g1 = p[0], p[2]
    s = 7.2 / 52.0
    return main_terms(mu, np.array([1.0, g1])) + 0.5 * ((g1 - 1.0) / s) ** 2


def shapesys(p):
    mu, g = p[0], np.array(p[1:3])
    tau = (BKG / np.array([3.0, 7.0])) ** 2
    return main_terms(mu, g) + float(np.sum(tau * g - tau * np.log(tau * g)))


def lowest(f, free):
    best = None
    grids = [np.linspace(lo + 1e-3, hi - 1e-3, 4) if i in free else [START[i]] for i, (lo, hi) in enumerate(BOUNDS)]
    for x0 in itertools.product(*grids):
        bounds = [b if i in free else (START[i], START[i]) for i, b in enumerate(BOUNDS)]
        r = optimize.minimize(f, np.array(x0), method="L-BFGS-B", bounds=bounds,
                              options={"ftol": 1e-15, "gtol": 1e-12, "maxiter": 10000})
        if best is None or r.fun < best.fun:
            best = r
    return best


def main():
    for name, f, free in (("shapesys_zero_bin", shapesys_zero_bin, (0, 1)),
                          ("staterror_poisson", staterror_poisson, (0, 1, 2)),
                          ("staterror_zero_bin", staterror_zero_bin, (0, 2)),
                          ("poi_held", shapesys, (1, 2))):
        r = lowest(f, free)
        print(f"{name}: mu={r.x[0]:.10f} g0={r.x[1]:.10f} g1={r.x[2]:.10f} "
              f"twice_delta_nll={2 * (r.fun - f(START)):.10f}")


if __name__ == "__main__":
    main()
