#!/usr/bin/python3
"""Conditional minima of the pyhf-validation workspace 2bin_2channel_coupledhistosys.

The workspace under HistoSys code0 (`--interp-defaults pyhf`):
  signal: sig [30, 35] x mu; bkg1 [100, 100] (lo [90, 90], hi [110, 110]);
          bkg2 [50, 120] (lo [45, 45], hi [55, 55]); observed [170, 220]
  control: bkg [105, 100] (lo [95, 90], hi [110, 115]); observed [110, 105]
  one HistoSys parameter a shared by the three, Gaussian constraint (aux 0).
  NLL = sum(nu - n ln nu + ln n!) + (a - aux)^2 / 2 + ln(2 pi) / 2.

bkg2's second bin falls on both sides of a = 0 (slopes +75 and -65), so with mu
held the NLL has one local minimum on each side of the kink. Each side is
minimised on its own (scipy's bounded scalar search, xatol 1e-12) and the
lower is the conditional minimum.

1. The conditional minimum at mu = 1, 1.35 and 1.75 (both sides).
2. q0 on the Asimov data built at the conditional minimum for mu = 1 (data =
   the expected counts there, aux = a_hat): 2 (NLL_A(0, a0) - NLL_A(1, a_hat)).
3. Under HistoSys code4p (the default interpolation): the free minimum (a
   dense grid in (mu, a), polished from its best node with scipy), which lies
   below the one a search from (1, 0) ends in, and q_mu at mu = 0.5 against it.
   The polynomial inside |a| <= 1 is smooth at a = 0, yet with mu held the NLL
   still has one local minimum on each side of it; each side is minimised on
   its own as in 1.
4. Under code4p: q_mu at mu = 1, the asymptotic CLs of q-tilde there (Asimov
   data at the conditional minimum for mu = 0, aux = its a), the observed
   upper limit at CLs = 0.05 (brentq on mu), and q0 on the observed data.

Run by hand with Debian's interpreter (python3-scipy); the tests carry the
printed numbers.
"""
import warnings

import numpy as np
from scipy import optimize, special, stats

warnings.simplefilter("ignore")  # the search meets +inf where a count turns negative

OBS = np.array([170.0, 220.0, 110.0, 105.0])


CODE = "code0"


def shift(a, nom, lo, hi):
    nom, lo, hi = (np.asarray(v, dtype=float) for v in (nom, lo, hi))
    if CODE == "code4p" and abs(a) <= 1.0:
        up, down = hi - nom, nom - lo
        s, t = 0.5 * (up + down), 0.0625 * (up - down)
        return nom + a * (s + a * t * (15.0 + a * a * (3.0 * a * a - 10.0)))
    return nom + (a * (hi - nom) if a >= 0 else a * (nom - lo))


def expected(mu, a):
    sr = mu * np.array([30.0, 35.0]) + shift(a, [100, 100], [90, 90], [110, 110]) + shift(a, [50, 120], [45, 45], [55, 55])
    cr = shift(a, [105, 100], [95, 90], [110, 115])
    return np.concatenate([sr, cr])


def nll(mu, a, data=OBS, aux=0.0):
    nu = expected(mu, a)
    if np.any(nu <= 0):
        return np.inf
    return float(np.sum(nu - data * np.log(nu) + special.gammaln(data + 1)) + 0.5 * (a - aux) ** 2 + 0.5 * np.log(2 * np.pi))


def side_minimum(mu, lo, hi, data=OBS, aux=0.0):
    r = optimize.minimize_scalar(lambda a: nll(mu, a, data, aux), bounds=(lo, hi), method="bounded",
                                 options={"xatol": 1e-12})
    return r.x, r.fun


def conditional(mu, data=OBS, aux=0.0):
    left = side_minimum(mu, -5.0, 0.0, data, aux)
    right = side_minimum(mu, 0.0, 5.0, data, aux)
    return left, right, min(left, right, key=lambda t: t[1])


for mu in (1.0, 1.35, 1.75):
    left, right, best = conditional(mu)
    print(f"mu={mu}: left a={left[0]:.10f} nll={left[1]:.12f}; right a={right[0]:.10f} nll={right[1]:.12f}; "
          f"minimum nll={best[1]:.12f}")

a_hat = conditional(1.0)[2][0]
asimov = expected(1.0, a_hat)
null = conditional(0.0, asimov, a_hat)[2]
print(f"q0 on the Asimov data at mu=1: {2.0 * (null[1] - nll(1.0, a_hat, asimov, a_hat)):.10f}")

CODE = "code4p"
grid = [(nll(mu, a), mu, a) for mu in np.linspace(0.0, 3.0, 301) for a in np.linspace(-3.0, 3.0, 601)]
_, mu0, a0 = min(grid)
free = optimize.minimize(lambda p: nll(p[0], p[1]), [mu0, a0], method="Nelder-Mead",
                         options={"xatol": 1e-10, "fatol": 1e-13, "maxiter": 20000})
held = optimize.minimize_scalar(lambda a: nll(0.5, a), bounds=(-3.0, 3.0), method="bounded", options={"xatol": 1e-12})
print(f"code4p: free minimum nll={free.fun:.12f} at mu={free.x[0]:.8f} a={free.x[1]:.8f}; "
      f"held at mu=0.5 nll={held.fun:.12f}; q_mu(0.5)={max(0.0, 2.0 * (held.fun - free.fun)):.10f}")


def qtilde(mu, data=OBS, aux=0.0, free_nll=None):
    if free_nll is None:
        free_nll = free.fun
    return max(0.0, 2.0 * (conditional(mu, data, aux)[2][1] - free_nll))


a0 = conditional(0.0)[2][0]
asimov0 = expected(0.0, a0)
asimov_free = nll(0.0, a0, asimov0, a0)


def cls(mu):
    q = qtilde(mu)
    qa = max(0.0, 2.0 * (conditional(mu, asimov0, a0)[2][1] - asimov_free))
    sq, sqa = np.sqrt(q), np.sqrt(qa)
    if sq <= sqa:
        clsb, clb = stats.norm.sf(sq), stats.norm.cdf(sqa - sq)
    else:
        clsb, clb = stats.norm.sf((q + qa) / (2.0 * sqa)), stats.norm.cdf((qa - q) / (2.0 * sqa))
    return clsb / clb


limit = optimize.brentq(lambda m: cls(m) - 0.05, 0.8, 3.0, xtol=1e-10)
print(f"code4p: q_mu(1)={qtilde(1.0):.10f}; CLs(1)={cls(1.0):.10f}; observed upper limit (CLs 0.05)={limit:.8f}; "
      f"q0={2.0 * (conditional(0.0)[2][1] - free.fun):.10f}")
