"""Reference numbers for the ARGUS density's normaliser and fits.

Writes argus_normaliser_reference.json beside this script:

- "normalisers": ln N, N the integral of x (1 - (x/m0)^2)^p exp(c (1 - (x/m0)^2))
  over [max(low, 0), m0] with m0 = high, and its derivatives d ln N / dc and
  d ln N / dp, by mpmath's tanh-sinh quadrature in x at 50 digits (the
  endpoint behaviour (m0 - x)^p of p < 1 included), for a grid of c, p and
  ranges; beside each, scipy.integrate.quad's value in x for comparison.
- "extremes": ln N far out in c and p (c from -1e6 to 1e6, p up to 1000,
  ranges reaching close to the endpoint), from mpmath's closed forms at 60
  digits: (m0^2/2) |c|^-(p+1) gamma(p+1, |c| U) for c < 0 and
  (m0^2/2) U^(p+1)/(p+1) 1F1(p+1; p+2; c U) for c > 0, U = 1 - (low/m0)^2.
- "events": 10,037 events drawn from the density with c = -20, p = 0.3 on
  [0, 1] (u = 1 - x^2 is Gamma(p + 1, rate 20) truncated to u <= 1), rounded
  to 12 significant digits.
- "held": for p = 0.15, 0.3 and 0.5 with c = -20 held, the extended NLL
  nu - n ln nu - sum ln f(x_i) at its minimum over the yield (nu = n) with
  the mpmath normaliser.
- "fit": the maximum-likelihood c and p (and nu = n) over the events, found
  by scipy.optimize.minimize (Nelder-Mead, then a polish by BFGS) with the
  scipy quad normaliser, and the NLL there with the mpmath one.

Run from the repository root with Debian's python3 (python3-mpmath,
python3-scipy, python3-numpy):
  /usr/bin/python3 tools/reference/unbinned/argus_normaliser_reference.py
"""
import json
import math
import os

import mpmath as mp
import numpy as np
from scipy import integrate, optimize

mp.mp.dps = 50


def shape_mp(x, m0, c, p):
    u = 1 - (x / m0) ** 2
    return x * u ** p * mp.exp(c * u)


def log_norm_mp(low, high, c, p):
    lo, hi, c, p = mp.mpf(max(low, 0.0)), mp.mpf(high), mp.mpf(c), mp.mpf(p)
    n = mp.quad(lambda x: shape_mp(x, hi, c, p), [lo, hi])
    ec = mp.quad(lambda x: (1 - (x / hi) ** 2) * shape_mp(x, hi, c, p), [lo, hi]) / n
    ep = mp.quad(lambda x: mp.log(1 - (x / hi) ** 2) * shape_mp(x, hi, c, p), [lo, hi]) / n
    return mp.log(n), ec, ep


def log_norm_scipy(low, high, c, p):
    f = lambda x: x * (1 - (x / high) ** 2) ** p * math.exp(c * (1 - (x / high) ** 2))
    v, _ = integrate.quad(f, max(low, 0.0), high, epsabs=0.0, epsrel=1e-13, limit=500)
    return math.log(v)


normalisers = []
for low, high in [(0.0, 5.29), (-1.0, 1.0), (1.5, 5.29)]:
    for c in [-200.0, -20.0, -1.0, 0.0, 0.5, 3.0, 80.0]:
        for p in [0.0, 0.05, 0.15, 0.3, 0.5, 0.99, 1.0, 2.5, 7.0]:
            ln, ec, ep = log_norm_mp(low, high, c, p)
            normalisers.append({"low": low, "high": high, "c": c, "p": p, "log_norm": float(ln),
                                "d_c": float(ec), "d_p": float(ep),
                                "scipy_quad_log_norm": log_norm_scipy(low, high, c, p)})

def log_norm_closed_mp(low, high, c, p):
    with mp.workdps(60):
        u_end = 1 - (mp.mpf(max(low, 0.0)) / high) ** 2
        a = mp.mpf(p) + 1
        if c < 0:
            i = (-mp.mpf(c)) ** (-a) * mp.gammainc(a, 0, -mp.mpf(c) * u_end)
        elif c == 0:
            i = u_end ** a / a
        else:
            i = u_end ** a / a * mp.hyp1f1(a, a + 1, mp.mpf(c) * u_end)
        return mp.log(mp.mpf(high) ** 2 / 2) + mp.log(i)


extremes = []
for c in [-1e6, -1e4, -700.0, -51.0, -1e-3, 1e-3, 49.9, 50.1, 700.0, 1e4, 1e6]:
    for p in [0.0, 0.01, 30.0, 1000.0]:
        for low in [0.0, 0.999]:
            extremes.append({"low": low, "high": 1.0, "c": c, "p": p, "log_norm": float(log_norm_closed_mp(low, 1.0, c, p))})

rng = np.random.default_rng(20260101)
C_TRUE, P_TRUE, N_EVENTS = -20.0, 0.3, 10037
u = []
while len(u) < N_EVENTS:
    v = rng.gamma(P_TRUE + 1.0, 1.0 / -C_TRUE)
    if v < 1.0:
        u.append(v)
events = [float(f"{math.sqrt(1.0 - v):.12g}") for v in u]
events = [x for x in events if 0.0 < x < 1.0]
assert len(events) == N_EVENTS
xs = [mp.mpf(x) for x in events]


def nll_mp(c, p):
    ln, _, _ = log_norm_mp(0.0, 1.0, c, p)
    c, p = mp.mpf(c), mp.mpf(p)
    s = mp.fsum(c * (1 - x * x) + p * mp.log(1 - x * x) + mp.log(x) for x in xs)
    n = len(xs)
    return float(n - n * mp.log(n) - (s - n * ln))


xa = np.array(events)
ua = 1.0 - xa * xa
sum_u, sum_log_u, sum_log_x = float(np.sum(ua)), float(np.sum(np.log(ua))), float(np.sum(np.log(xa)))


def nll_scipy(theta):
    c, p = theta
    if p < 0:
        return 1e300
    n = len(events)
    return n - n * math.log(n) - (c * sum_u + p * sum_log_u + sum_log_x - n * log_norm_scipy(0.0, 1.0, c, p))


held = [{"c": C_TRUE, "p": p, "nll": nll_mp(C_TRUE, p)} for p in [0.15, 0.3, 0.5]]
first = optimize.minimize(nll_scipy, [-15.0, 0.6], method="Nelder-Mead",
                          options={"xatol": 1e-10, "fatol": 1e-12, "maxiter": 4000})
best = optimize.minimize(nll_scipy, first.x, method="BFGS", options={"gtol": 1e-9})
c_hat, p_hat = float(best.x[0]), float(best.x[1])
fit = {"c": c_hat, "p": p_hat, "nu": float(len(events)), "nll": nll_mp(c_hat, p_hat),
       "nll_scipy": float(best.fun)}

here = os.path.dirname(os.path.abspath(__file__))
with open(os.path.join(here, "argus_normaliser_reference.json"), "w") as f:
    json.dump({"normalisers": normalisers, "extremes": extremes, "held": held, "fit": fit, "events": events}, f,
              indent=1)
    f.write("\n")
print(fit, held)
