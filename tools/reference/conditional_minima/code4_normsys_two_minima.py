#!/usr/bin/python3
"""The free minimum of a two-channel workspace with one NormSys under code4.

  cr: bkg 100, NormSys ns (hi 1.16, lo 1.15); observed 115
  sr: sig 10 x mu, bkg 100, NormSys ns (hi 1.09, lo 1.11); observed 130
  ns Gaussian-constrained (aux 0), mu in [0, 10].

hi and lo lie on one side of 1 in both channels, so the code4 polynomial
inside |a| < 1 dips to 1 at a = 0 and the yields rise on both sides: the NLL
holds one local minimum on each side of a = 0 although it is smooth there.
Each side (a <= 0 and a >= 0) is minimised on its own over (mu, a) from a
dense grid, polished with Nelder-Mead; the lower is the free minimum.

code4, written from its definition: |a| >= 1: hi^a or lo^-a; |a| < 1:
1 + sum_{i=1..6} c_i a^i matching value, first and second derivative of those
branches at a = +-1.

Run by hand with Debian's interpreter (python3-scipy); the tests carry the
printed numbers.
"""
import numpy as np
from scipy import optimize, special

OBS = np.array([115.0, 130.0])


def code4(a, hi, lo):
    if a >= 1.0:
        return hi ** a
    if a <= -1.0:
        return lo ** (-a)
    lh, ll = np.log(hi), np.log(lo)
    rows, rhs = [], []
    for x, f, d1, d2 in ((1.0, hi, hi * lh, hi * lh * lh), (-1.0, lo, -lo * ll, lo * ll * ll)):
        rows.append([x ** i for i in range(1, 7)])
        rhs.append(f - 1.0)
        rows.append([i * x ** (i - 1) for i in range(1, 7)])
        rhs.append(d1)
        rows.append([i * (i - 1) * x ** (i - 2) for i in range(1, 7)])
        rhs.append(d2)
    c = np.linalg.solve(np.array(rows), np.array(rhs))
    return 1.0 + sum(c[i - 1] * a ** i for i in range(1, 7))


def nll(mu, a):
    nu = np.array([100.0 * code4(a, 1.16, 1.15), 10.0 * mu + 100.0 * code4(a, 1.09, 1.11)])
    return float(np.sum(nu - OBS * np.log(nu) + special.gammaln(OBS + 1)) + 0.5 * a * a + 0.5 * np.log(2 * np.pi))


def side(lo, hi):
    grid = [(nll(mu, a), mu, a) for mu in np.linspace(0.0, 10.0, 201) for a in np.linspace(lo, hi, 201)]
    _, mu0, a0 = min(grid)
    clamp = lambda p: (min(max(p[0], 0.0), 10.0), min(max(p[1], lo), hi))
    r = optimize.minimize(lambda p: nll(*clamp(p)), [mu0, a0], method="Nelder-Mead",
                          options={"xatol": 1e-10, "fatol": 1e-13, "maxiter": 20000})
    return r.fun, clamp(r.x)


for name, (lo, hi) in (("a <= 0", (-3.0, 0.0)), ("a >= 0", (0.0, 3.0))):
    f, (mu, a) = side(lo, hi)
    print(f"{name}: nll={f:.12f} at mu={mu:.8f} a={a:.8f}")
